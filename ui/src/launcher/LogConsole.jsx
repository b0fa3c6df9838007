// The client's log files in a dialog over the window: one file at a time,
// searched and filtered by level.
import React, {
  memo,
  startTransition,
  useCallback,
  useDeferredValue,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from 'react';
import { createPortal } from 'react-dom';
import { invoke } from '../shared/bridge.js';
import { holdFocus } from '../shared/focus.js';
import { FloatSelect } from '../shared/FloatField.jsx';
import { PlaqueCorners } from '../shared/PlaqueCorners.jsx';
import { errorsWord, fileOption, filterLines, highlightMatches, linesText, warningsWord } from './logs.js';

// An error or warning counter: a level filter in the console, a plain figure
// on the settings card.
export function Stat({ kind, count, word, on, onClick }) {
  const cls = `ln-logs-stat is-${kind}${count === 0 ? ' is-mute' : ''}${on ? ' is-on' : ''}`;
  const body = (
    <>
      <b>{count}</b> {word(count)}
    </>
  );
  return onClick ? (
    <button type="button" className={cls} onClick={onClick}>
      {body}
    </button>
  ) : (
    <span className={cls}>{body}</span>
  );
}

function Highlighted({ text, query }) {
  return highlightMatches(text, query).map((p, i) =>
    p.hit ? (
      <mark key={i} className="ln-logs__hit">
        {p.text}
      </mark>
    ) : (
      p.text
    ),
  );
}

// Rows are one line each (.ln-logs__line has a fixed height), so the console
// draws only those in view plus a margin and stands in for the rest with the
// list's full height: 8,000 rows of DOM cost about a second per frame.
const ROW_PX = 20; // until a drawn row is measured
const OVERSCAN = 16;
const NUMBER_COLUMN = '58px'; // .ln-logs__n width + the row's gap

// Widest line in characters, tabs at their full stop: the list is that wide
// in advance, so the horizontal scroll bar does not change as rows come and go.
function widestLine(lines) {
  let widest = 0;
  for (const l of lines) {
    const text = String(l.text);
    let w = text.length;
    if (text.includes('\t')) {
      w = 0;
      for (const ch of text) w = ch === '\t' ? w + 8 - (w % 8) : w + 1;
    }
    if (w > widest) widest = w;
  }
  return widest;
}

// Memoised: a key typed in the search renders the console at once with the
// list's old props, and that render must not redraw the rows.
const LogLines = memo(function LogLines({ lines, query, first, fit, rowPx }) {
  const end = Math.min(lines.length, first + fit + OVERSCAN);
  const start = Math.max(0, Math.min(first, end - fit) - OVERSCAN);
  const widest = useMemo(() => widestLine(lines), [lines]);
  return (
    <div
      className="ln-logs__rows"
      style={{
        height: lines.length * rowPx,
        paddingTop: start * rowPx,
        minWidth: `calc(${NUMBER_COLUMN} + ${widest}ch)`,
      }}
    >
      {lines.slice(start, end).map((l) => (
        <div key={l.n} className={`ln-logs__line is-${l.level}`}>
          <span className="ln-logs__n">{l.n}</span>
          <span className="ln-logs__text">
            <Highlighted text={l.text} query={query} />
          </span>
        </div>
      ))}
    </div>
  );
});

export function LogConsole({ files, exporting, onClose, onExport }) {
  const [selected, setSelected] = useState(files[0]?.id ?? '');
  const [view, setView] = useState(null);
  const [loading, setLoading] = useState(false);
  const [search, setSearch] = useState('');
  const [level, setLevel] = useState('all');
  const wanted = useRef(selected);
  const searchRef = useRef(null);
  const bodyRef = useRef(null);
  const root = useRef(null);
  const [first, setFirst] = useState(0); // first row in view
  const [fit, setFit] = useState(0); // rows the body holds
  const [rowPx, setRowPx] = useState(ROW_PX);

  useEffect(() => {
    if (!files.some((f) => f.id === selected)) setSelected(files[0]?.id ?? '');
  }, [files, selected]);

  useEffect(() => {
    wanted.current = selected;
    if (!selected) {
      setView(null);
      return;
    }
    setLoading(true);
    const done = (v) => {
      if (wanted.current !== selected) return; // a deselected file's answer
      // Rendered in slices between frames: thousands of lines arrive at once.
      startTransition(() => {
        setView(v);
        setLoading(false);
      });
    };
    invoke('logs:read', { id: selected }).then(done, () => done(null));
  }, [selected]);

  // The field and the chips answer at once; the list follows in a render of
  // its own that a next key press may drop, so typing never waits for it.
  const listSearch = useDeferredValue(search);
  const listLevel = useDeferredValue(level);

  // Before paint, so a new list never shows a frame at the old offset. A body
  // just drawn is at the top already: writing its offset would lay the new
  // console out in the middle of the click that opens it.
  const drawn = useRef(false);
  useLayoutEffect(() => {
    if (!drawn.current) {
      drawn.current = true;
      return;
    }
    if (bodyRef.current) bodyRef.current.scrollTop = 0;
    setFirst(0);
  }, [selected, listSearch, listLevel]);

  const place = useCallback(() => {
    const el = bodyRef.current;
    if (!el) return;
    setFirst(Math.floor(el.scrollTop / rowPx));
    // A body not laid out yet is at most as tall as the window.
    setFit(Math.ceil((el.clientHeight || window.innerHeight) / rowPx) + 1);
  }, [rowPx]);

  useEffect(() => {
    const el = bodyRef.current;
    if (!el) return undefined;
    place();
    if (typeof ResizeObserver === 'undefined') {
      window.addEventListener('resize', place);
      return () => window.removeEventListener('resize', place);
    }
    const seen = new ResizeObserver(place);
    seen.observe(el);
    return () => seen.disconnect();
  }, [place]);

  // The first row drawn gives the real height (zoom, fonts); once is enough.
  const measured = useRef(false);
  useLayoutEffect(() => {
    if (measured.current) return;
    const h = bodyRef.current?.querySelector('.ln-logs__line')?.getBoundingClientRect().height;
    if (h > 0) {
      measured.current = true;
      if (h !== rowPx) setRowPx(h);
    }
  });

  const shown = useMemo(
    () => (view ? filterLines(view.lines, listLevel, listSearch) : []),
    [view, listLevel, listSearch],
  );

  useEffect(() => (root.current ? holdFocus(root.current) : undefined), []);

  useEffect(() => {
    const key = (e) => {
      if (e.key === 'Escape') {
        // An open select inside closes itself first.
        if (root.current?.querySelector('.ln-float.is-open')) return;
        onClose();
      } else if ((e.ctrlKey || e.metaKey) && (e.key === 'f' || e.key === 'F')) {
        e.preventDefault();
        searchRef.current?.focus();
      }
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, [onClose]);

  const target = document.querySelector('.ln-window');
  if (!target) return null;
  const query = listSearch.trim();
  const chip = (l) => () => setLevel((cur) => (cur === l ? 'all' : l));
  let body;
  if (loading) body = <p className="ln-logs__empty">Читаем журнал…</p>;
  else if (!view || !Array.isArray(view.lines) || view.lines.length === 0)
    body = <p className="ln-logs__empty">В этом файле пока нет строк</p>;
  else if (shown.length === 0) body = <p className="ln-logs__empty">Ничего не найдено</p>;
  else body = <LogLines lines={shown} query={query} first={first} fit={fit} rowPx={rowPx} />;

  return createPortal(
    <div ref={root} className="ln-logs" role="dialog" aria-modal="true" aria-labelledby="ln-logs-title">
      {/* The close button in the bar is the keyboard's way out. */}
      <button type="button" className="ln-logs__scrim" aria-label="Закрыть" tabIndex={-1} onClick={onClose} />
      <div className="ln-logs__card ln-plaque">
        <PlaqueCorners />
        <div className="ln-logs__bar">
          <div>
            <h3 id="ln-logs-title">Консоль логов</h3>
            <span className="ln-logs__sub">
              {view?.truncated ? 'показан конец файла · ' : ''}
              {linesText(shown.length)}
            </span>
          </div>
          <Stat
            kind="err"
            count={view?.errors ?? 0}
            word={errorsWord}
            on={level === 'error'}
            onClick={chip('error')}
          />
          <Stat
            kind="warn"
            count={view?.warnings ?? 0}
            word={warningsWord}
            on={level === 'warn'}
            onClick={chip('warn')}
          />
          <button type="button" className="ln-logs__close" aria-label="Закрыть" onClick={onClose}>
            ✕
          </button>
        </div>
        <div className="ln-logs__tools">
          <FloatSelect label="" value={selected} onChange={setSelected} options={files.map(fileOption)} />
          <input
            ref={searchRef}
            className="ln-logs__search"
            placeholder="Поиск по логам…"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          <button
            type="button"
            className="ln-btn"
            disabled={exporting || files.length === 0}
            onClick={onExport}
          >
            {exporting ? 'Собираем…' : 'Скачать все'}
          </button>
        </div>
        <div ref={bodyRef} className="ln-logs__body" onScroll={place}>
          {body}
        </div>
      </div>
    </div>,
    target,
  );
}
