// The screenshots tab (folder bar, category chips, gallery, full view, delete
// confirmation), its footer controls, and the picker card that files a
// pending shot under a category.
import React, { useEffect, useMemo, useRef, useState } from 'react';
import { invoke } from '../shared/bridge.js';
import { FloatInput } from '../shared/FloatField.jsx';
import { CloseIcon } from '../shared/icons.jsx';
import { PlaqueCorners } from '../shared/PlaqueCorners.jsx';
import { PREFS_LIMITS } from './prefs.js';
import { shownError } from '../shared/bridge.js';
import { toast, toastOk } from '../shared/toast.js';
import { ShotsGallery, thumbStore } from './ShotsGallery.jsx';
import { decodeAway, emptyCanvas, showBitmap } from './picture.js';
import {
  categoryError,
  categoryName,
  folderOf,
  nameBytes,
  periodLabel,
  periodPresets,
  pickerKey,
  pickerOptions,
  setPeriodEnd,
  showDate,
  todayIso,
  visibleShots,
} from './shots.js';

const ignore = () => {};
const nonEmpty = (v) => typeof v === 'string' && v !== '';
const fetchThumb = (id) => invoke('dirudoz:screenshot_thumb', { id });

// Past this length a picture is drawn from its bytes, not shown at its data
// URL: WebKit sends an image's address whole to the desktop shell's main
// thread with its load notices, which parse and convert it there (some
// 800 ms for a 4K shot's 22 MB, every window held meanwhile).
export const DRAW_PAST = 1 << 20;

// The full view's picture; a large one is decoded in a worker and drawn on a
// canvas, the thumbnail (stand) shown until it is.
function ShotPicture({ url, stand }) {
  const canvas = useRef(null);
  const [drawn, setDrawn] = useState(null);
  const big = url.length > DRAW_PAST;
  useEffect(() => {
    if (!big) return undefined;
    let live = true;
    const job = decodeAway(url);
    job.picture.then(
      (bitmap) => {
        const c = canvas.current;
        if (live && c) {
          showBitmap(c, bitmap);
          setDrawn(url);
        } else bitmap.close?.();
      },
      () => live && setDrawn({ failed: url }),
    );
    return () => {
      live = false;
      job.cancel();
    };
  }, [url, big]);
  // Its pixels go with the view, not when the canvas is collected.
  useEffect(() => {
    const c = canvas.current;
    return () => c && emptyCanvas(c);
  }, [url]);
  // A picture its bytes do not decode into is left to the image element,
  // slow as that is, rather than the thumbnail for good.
  if (!big || drawn?.failed === url) return <img src={url} alt="Скриншот" />;
  const shown = drawn === url;
  return (
    <>
      {!shown && stand && <img src={stand} alt="Скриншот" />}
      <canvas ref={canvas} role="img" aria-label="Скриншот" hidden={!shown} />
    </>
  );
}

export function ConfirmDialog({ title, text, confirm = 'Удалить', onConfirm, onCancel }) {
  useEffect(() => {
    const key = (e) => e.key === 'Escape' && onCancel();
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, [onCancel]);
  return (
    <div className="ln-confirm" role="dialog" aria-label={title}>
      <button type="button" className="ln-confirm__scrim" aria-label="Закрыть" onClick={onCancel} />
      <div className="ln-confirm__card">
        <h2>{title}</h2>
        <p>{text}</p>
        <div className="ln-confirm__acts">
          <button type="button" className="ln-act" onClick={onCancel}>
            Отмена
          </button>
          <button type="button" className="ln-act ln-act--danger" onClick={onConfirm}>
            {confirm}
          </button>
        </div>
      </div>
    </div>
  );
}

export function ShotsTab({ prefs, prefsRef, save, ready, rev, sort, from, to }) {
  const [list, setList] = useState([]);
  const [loaded, setLoaded] = useState(false);
  const store = useMemo(thumbStore, []);
  const [view, setView] = useState(null);
  const [asking, setAsking] = useState(null);
  const [category, setCategory] = useState(null);
  const { basePath, categories } = prefs.screenshot;
  const setShot = (patch) => {
    const p = prefsRef.current;
    save({ ...p, screenshot: { ...p.screenshot, ...patch } });
  };

  useEffect(() => {
    let live = true;
    invoke('dirudoz:screenshot_list').then((l) => {
      if (!live) return;
      setList(Array.isArray(l) ? l : []);
      setLoaded(true);
    }, ignore);
    return () => {
      live = false;
    };
  }, [rev, basePath]);

  // Only once the panel holds the core's record: a blank local copy must not
  // store the default folder over the player's own.
  useEffect(() => {
    if (!ready || basePath.trim() !== '') return;
    invoke('dirudoz:screenshot_default_path').then(
      (path) => typeof path === 'string' && path.trim() !== '' && setShot({ basePath: path }),
      ignore,
    );
  }, [ready, basePath]);

  const openView = (id) => {
    setView({ id, image: store.get(id) });
    invoke('dirudoz:screenshot_preview', { id }).then(
      (url) => nonEmpty(url) && setView((v) => (v && v.id === id ? { ...v, image: url } : v)),
      ignore,
    );
  };
  const copy = (id) =>
    invoke('dirudoz:screenshot_copy', { id }).then(
      () => toastOk('Скриншот скопирован'),
      (e) => toast(shownError(e, 'Не удалось скопировать')),
    );
  const remove = (id) => {
    setAsking(null);
    invoke('dirudoz:screenshot_delete', { id }).then(
      () => {
        setList((l) => l.filter((s) => s.id !== id));
        store.drop(id);
        setView((v) => (v && v.id === id ? null : v));
        toastOk('Скриншот удалён');
      },
      (e) => toast(shownError(e, 'Не удалось удалить')),
    );
  };
  const dropCategory = (c) => {
    setShot({ categories: prefsRef.current.screenshot.categories.filter((x) => x !== c) });
    if (category === c) setCategory(null);
  };

  // Stable for the tiles, which render again only for their own changes.
  const latest = useRef({});
  latest.current = { openView, copy, ask: setAsking };
  const acts = useMemo(
    () => ({
      open: (id) => latest.current.openView(id),
      copy: (id) => latest.current.copy(id),
      ask: (id) => latest.current.ask(id),
      reveal: (id) => invoke('dirudoz:screenshot_open_file', { id }).catch(ignore),
    }),
    [],
  );

  // Sorted once per list and filter: a folder of ten thousand shots is not
  // sorted again for every render of the tab.
  const shown = useMemo(() => visibleShots(list, { category, from, to, sort }), [list, category, from, to, sort]);
  return (
    <div className="ln-zak__shots">
      <div className="ln-zak__shots-bar">
        <div className="ln-zak__shots-path">
          <FloatInput
            label="Папка"
            value={basePath}
            onChange={(v) => setShot({ basePath: v })}
            maxBytes={PREFS_LIMITS.textBytes}
          />
        </div>
        <button
          type="button"
          className="ln-zak__btn"
          onClick={() =>
            invoke('dirudoz:screenshot_pick_folder').then(
              (p) => nonEmpty(p) && setShot({ basePath: p }),
              ignore,
            )
          }
        >
          Изменить папку
        </button>
        <button
          type="button"
          className="ln-zak__btn"
          onClick={() => invoke('dirudoz:screenshot_open_folder').catch(ignore)}
        >
          Открыть
        </button>
      </div>
      {categories.length > 0 && (
        <div className="ln-zak__shots-cats">
          {categories.map((c) => (
            <div
              key={c}
              role="button"
              tabIndex={0}
              className={`ln-zak__chip${category === c ? ' is-on' : ''}`}
              onClick={() => setCategory(category === c ? null : c)}
            >
              <span>{c}</span>
              <button
                type="button"
                aria-label={`Удалить ${c}`}
                onClick={(e) => {
                  e.stopPropagation();
                  dropCategory(c);
                }}
              >
                <CloseIcon size={10} />
              </button>
            </div>
          ))}
        </div>
      )}
      <ShotsGallery shots={shown} epoch={list} store={store} fetchThumb={fetchThumb} acts={acts}>
        {loaded && shown.length === 0 && (
          <p className="ln-zak__empty">
            {category ? 'В этой категории скриншотов нет' : 'В этой папке скриншотов нет'}
          </p>
        )}
      </ShotsGallery>
      {view && (
        <button type="button" className="ln-lightbox" onClick={() => setView(null)}>
          {view.image ? (
            <ShotPicture url={view.image} stand={store.get(view.id)} />
          ) : (
            <span>Нет изображения</span>
          )}
        </button>
      )}
      {asking && (
        <ConfirmDialog
          title="Вы точно хотите удалить?"
          text="Файл пропадёт из папки."
          onConfirm={() => remove(asking)}
          onCancel={() => setAsking(null)}
        />
      )}
    </div>
  );
}

export function ShotPickerCard({ categories, onSave, onOpenFolder, onCancel }) {
  const options = pickerOptions(categories);
  const latest = useRef({ options, categories, onSave, onCancel });
  latest.current = { options, categories, onSave, onCancel };
  useEffect(() => {
    const key = (e) => {
      const l = latest.current;
      const k = pickerKey(e, l.options.length);
      if (k === null) return;
      // The key is the card's alone: the panel's own Escape rule would run
      // after the card is gone and hide the whole window.
      e.preventDefault();
      e.stopPropagation();
      if (k === 'cancel') l.onCancel();
      else l.onSave(folderOf(l.options[k], l.categories));
    };
    window.addEventListener('keydown', key, true);
    return () => window.removeEventListener('keydown', key, true);
  }, []);
  return (
    <div className="ln-zak-shot">
      <div className="ln-zak-shot__card ln-plaque">
        <PlaqueCorners />
        <h2>Куда сохранить скриншот?</h2>
        <div className="ln-zak-shot__grid">
          {options.map((o, i) => (
            <button type="button" key={o} title={o} onClick={() => onSave(folderOf(o, categories))}>
              <span>{o}</span>
              <small>[ клавиша {i + 1} ]</small>
            </button>
          ))}
        </div>
        <div className="ln-zak-shot__row">
          <button type="button" className="ln-zak__btn" onClick={onOpenFolder}>
            Открыть папку
          </button>
          <button type="button" className="ln-zak__btn" onClick={onCancel}>
            Отмена (Esc)
          </button>
        </div>
      </div>
    </div>
  );
}

export function MonitorSelect({ value, monitors, onPick }) {
  return (
    <label className="ln-zak__shots-mon" data-brenvo-drag="false">
      <span>Монитор</span>
      <select className="ln-zak__select" value={value} onChange={(e) => onPick(Number(e.target.value) || 0)}>
        {monitors.length ? (
          monitors.map((m) => (
            <option key={m.index} value={String(m.index)}>
              {m.label}
            </option>
          ))
        ) : (
          <option value="0">Основной монитор</option>
        )}
      </select>
    </label>
  );
}

// The shots footer: the period filter, a new category, the capture button.
export function ShotsFooter({ prefs, prefsRef, save, period, setPeriod, sort, setSort, onPending }) {
  const [menu, setMenu] = useState(false);
  const [adding, setAdding] = useState(false);
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  const drop = useRef(null);
  const today = todayIso();
  useEffect(() => {
    if (!menu) return undefined;
    const press = (e) => drop.current && !drop.current.contains(e.target) && setMenu(false);
    const key = (e) => e.key === 'Escape' && setMenu(false);
    document.addEventListener('mousedown', press);
    window.addEventListener('keydown', key);
    return () => {
      document.removeEventListener('mousedown', press);
      window.removeEventListener('keydown', key);
    };
  }, [menu]);

  const addCategory = () => {
    // Enter reaches here too, while "Сохранить" is still disabled.
    if (!categoryName(name)) return;
    const p = prefsRef.current;
    const error = categoryError(name, p.screenshot.categories);
    if (error) return toast(error);
    save({ ...p, screenshot: { ...p.screenshot, categories: [...p.screenshot.categories, categoryName(name)] } });
    setAdding(false);
    setName('');
    toastOk('Категория сохранена');
  };
  const capture = () => {
    setBusy(true);
    invoke('dirudoz:screenshot_capture')
      .then(
        (state) =>
          state && state.pending && onPending(Array.isArray(state.categories) ? state.categories : []),
        (e) => toast(shownError(e, 'Не удалось сделать скриншот')),
      )
      .finally(() => setBusy(false));
  };
  const dateField = (end, label) => (
    <label className="ln-date">
      <span>{label}</span>
      <input
        type="date"
        value={period[end]}
        onPointerDown={(e) => {
          try {
            e.currentTarget.showPicker();
          } catch {
            e.currentTarget.focus();
          }
        }}
        onChange={(e) => setPeriod(setPeriodEnd(period, end, e.target.value, today))}
      />
      <b>{showDate(period[end])}</b>
    </label>
  );
  return (
    <div className="ln-hero__actions">
      <div className="ln-drop" ref={drop}>
        <button
          type="button"
          className="ln-ghost ln-ghost--compact ln-drop__btn"
          onClick={() => setMenu((m) => !m)}
        >
          {periodLabel(period.from, period.to, today)}
        </button>
        {menu && (
          <div className="ln-drop__menu">
            {periodPresets(today).map((p) => (
              <button
                type="button"
                key={p.label}
                className="ln-zak__btn"
                onClick={() => setPeriod({ from: p.from, to: p.to })}
              >
                {p.label}
              </button>
            ))}
            <div className="ln-drop__dates">
              {dateField('from', 'С')}
              {dateField('to', 'По')}
            </div>
            <div className="ln-drop__sort">
              <button
                type="button"
                className={`ln-zak__btn${sort === 'new' ? ' is-on' : ''}`}
                onClick={() => setSort('new')}
              >
                Новые
              </button>
              <button
                type="button"
                className={`ln-zak__btn${sort === 'old' ? ' is-on' : ''}`}
                onClick={() => setSort('old')}
              >
                Старые
              </button>
            </div>
          </div>
        )}
      </div>
      {adding ? (
        <div className="ln-zak__foot-btns">
          <FloatInput
            label="Категория"
            maxBytes={PREFS_LIMITS.itemBytes}
            countBytes={nameBytes}
            value={name}
            autoFocus
            onChange={setName}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                addCategory();
              } else if (e.key === 'Escape') {
                // Not stopped: the panel's Escape rule applies as everywhere else.
                setAdding(false);
                setName('');
              }
            }}
          />
          <button
            type="button"
            className="ln-ghost ln-ghost--compact"
            disabled={!name.trim()}
            onClick={addCategory}
          >
            Сохранить
          </button>
          <button
            type="button"
            className="ln-ghost ln-ghost--compact"
            onClick={() => {
              setAdding(false);
              setName('');
            }}
          >
            Отмена
          </button>
        </div>
      ) : (
        <button type="button" className="ln-ghost ln-ghost--compact" onClick={() => setAdding(true)}>
          Добавить категорию
        </button>
      )}
      <button type="button" className="ln-ghost ln-ghost--compact" disabled={busy} onClick={capture}>
        {busy ? 'Снимаем…' : `Снять ${prefs.keys.screenshot.key}`}
      </button>
    </div>
  );
}
