// The gallery's grid. Only the rows in and around the view are in the
// document, the rest is room kept above and below them, so a folder of ten
// thousand shots costs what the screen shows. A tile asks for its thumbnail
// only once it comes near the view, a few requests at a time, and renders
// again alone when its picture arrives; until it first comes near it is a
// bare box of its size, with no buttons or icons.
import React, {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
} from 'react';
import { CameraIcon, CopyIcon, RevealIcon, TrashIcon } from '../shared/icons.jsx';

// Unanswered thumbnail requests at most: each is a file read and decoded by
// the core while the rest wait their turn here, not in its queue.
export const THUMBS_AT_ONCE = 4;
// Tiles this close below or above the view are asked for already.
const AHEAD = '300px 0px';

// The grid's measures, as the style sheet draws them: columns of at least
// TILE_MIN px, GAP px apart, rows of TILE_H px tiles.
export const TILE_MIN = 220;
export const GAP = 12;
export const TILE_H = 164;
const PITCH = TILE_H + GAP;
// Rows this far past either edge of the view stay in the document: beyond
// the observer's margin, so a tile is there before it counts as near.
const KEEP_PX = 600;

// The rows of `count` tiles in the document for a view `height` px high
// whose top is `top` px into the grid, at `width` px of grid: the columns,
// the first tile and the one past the last, and the room kept above and
// below them.
export function gridWindow({ width, height, top }, count) {
  const cols = Math.max(1, Math.floor((width + GAP) / (TILE_MIN + GAP)));
  const rows = Math.ceil(count / cols);
  const firstRow = Math.min(rows, Math.max(0, Math.floor((top - KEEP_PX) / PITCH)));
  const endRow = Math.min(rows, Math.max(firstRow, Math.ceil((top + height + KEEP_PX) / PITCH)));
  const gaps = (n) => Math.max(0, n * PITCH);
  return {
    cols,
    first: firstRow * cols,
    end: Math.min(count, endRow * cols),
    above: gaps(firstRow),
    below: gaps(rows - endRow),
  };
}
const sameWindow = (a, b) => a.cols === b.cols && a.first === b.first && a.end === b.end;

// Thumbnails by id, with listeners per id, so one answer renders one tile.
export function thumbStore() {
  const urls = new Map();
  const listeners = new Map();
  const notify = (id) => (listeners.get(id) || new Set()).forEach((fn) => fn());
  return {
    get: (id) => urls.get(id) || null,
    // The first picture of an id stays.
    set(id, url) {
      if (urls.has(id)) return;
      urls.set(id, url);
      notify(id);
    },
    drop(id) {
      if (urls.delete(id)) notify(id);
    },
    subscribe(id, fn) {
      if (!listeners.has(id)) listeners.set(id, new Set());
      listeners.get(id).add(fn);
      return () => {
        const set = listeners.get(id);
        set.delete(fn);
        if (!set.size) listeners.delete(id);
      };
    },
  };
}

// Requests in the order the tiles came into view, at most `width`
// unanswered. want() queues an id that has no picture and was not asked for
// since the last reset; cancel() takes back one not asked for yet; reset()
// forgets both, and the answers still out are dropped when they come (they
// still count against the width: the core is still at work on them).
export function thumbQueue(fetch, store, width = THUMBS_AT_ONCE) {
  let gen = 0;
  let out = 0;
  const waiting = new Set();
  const asked = new Set();
  const pump = () => {
    while (out < width && waiting.size) {
      const id = waiting.values().next().value;
      waiting.delete(id);
      asked.add(id);
      out++;
      const g = gen;
      new Promise((r) => r(fetch(id)))
        .then(
          (url) => g === gen && typeof url === 'string' && url !== '' && store.set(id, url),
          // A refused thumbnail keeps its placeholder until the list changes.
          () => {},
        )
        .finally(() => {
          out--;
          pump();
        });
    }
  };
  return {
    want(id) {
      if (store.get(id) || asked.has(id) || waiting.has(id)) return;
      waiting.add(id);
      pump();
    },
    cancel(id) {
      waiting.delete(id);
    },
    reset() {
      gen++;
      waiting.clear();
      asked.clear();
    },
  };
}

const sameShot = (a, b) =>
  a.shot.id === b.shot.id &&
  a.shot.name === b.shot.name &&
  a.shot.folder === b.shot.folder &&
  a.shot.at === b.shot.at &&
  a.store === b.store &&
  a.seen === b.seen &&
  a.watch === b.watch &&
  a.acts === b.acts;

const ShotTile = memo(function ShotTile({ shot, store, seen, watch, acts }) {
  const el = useRef(null);
  const subscribe = useCallback((fn) => store.subscribe(shot.id, fn), [store, shot.id]);
  const url = useSyncExternalStore(subscribe, () => store.get(shot.id));
  const subscribeSeen = useCallback((fn) => seen.subscribe(shot.id, fn), [seen, shot.id]);
  const near = useSyncExternalStore(subscribeSeen, () => seen.get(shot.id));
  useEffect(() => watch(el.current, shot.id), [watch, shot.id]);
  const bar = <div className="ln-gtile__bar">{shot.folder ? `${shot.folder} · ${shot.at}` : shot.at}</div>;
  if (!near)
    return (
      <div ref={el} className="ln-gtile" data-id={shot.id}>
        <div className="ln-gtile__pic" />
        {bar}
      </div>
    );
  return (
    <div ref={el} className="ln-gtile" data-id={shot.id}>
      <div className="ln-gtile__pic">
        <button type="button" className="ln-gtile__open" onClick={() => acts.open(shot.id)}>
          {url ? (
            <img src={url} alt={shot.name} />
          ) : (
            <span className="ln-gtile__wait">
              <CameraIcon size={22} />
            </span>
          )}
        </button>
        <div className="ln-gtile__acts">
          <button
            type="button"
            title="Открыть в папке"
            aria-label="Открыть в папке"
            onClick={() => acts.reveal(shot.id)}
          >
            <RevealIcon size={13} />
          </button>
          <button type="button" title="Копировать" aria-label="Копировать" onClick={() => acts.copy(shot.id)}>
            <CopyIcon size={13} />
          </button>
          <button
            type="button"
            className="ln-gtile__del"
            title="Удалить"
            aria-label="Удалить"
            onClick={() => acts.ask(shot.id)}
          >
            <TrashIcon size={13} />
          </button>
        </div>
      </div>
      {bar}
    </div>
  );
}, sameShot);

// shots: the visible entries in order; epoch: the list they come from (a
// new list asks again for what is missing); acts: stable handlers by id.
export function ShotsGallery({ shots, epoch, store, fetchThumb, acts, children }) {
  const root = useRef(null);
  const queue = useMemo(() => thumbQueue(fetchThumb, store), [fetchThumb, store]);
  // The ids that have come near the view once: their tiles stay whole.
  const seen = useMemo(thumbStore, []);
  // The ids near the view now, in the order they came.
  const near = useRef(new Set());
  const watched = useRef(new Map()); // element -> id
  const observer = useRef(null);
  useEffect(() => {
    if (typeof IntersectionObserver !== 'function') return undefined;
    const io = new IntersectionObserver(
      (entries) => {
        for (const e of entries) {
          const id = watched.current.get(e.target);
          if (id === undefined) continue;
          if (e.isIntersecting) {
            seen.set(id, true);
            near.current.add(id);
            queue.want(id);
          } else {
            near.current.delete(id);
            queue.cancel(id);
          }
        }
      },
      { root: root.current, rootMargin: AHEAD },
    );
    observer.current = io;
    watched.current.forEach((_, target) => io.observe(target));
    return () => {
      io.disconnect();
      observer.current = null;
    };
  }, [queue, seen]);
  const watch = useCallback(
    (target, id) => {
      watched.current.set(target, id);
      // Without an observer every tile counts as in view.
      if (observer.current) observer.current.observe(target);
      else if (typeof IntersectionObserver !== 'function') {
        seen.set(id, true);
        near.current.add(id);
        queue.want(id);
      }
      return () => {
        watched.current.delete(target);
        if (observer.current) observer.current.unobserve(target);
        near.current.delete(id);
        queue.cancel(id);
      };
    },
    [queue, seen],
  );
  useEffect(() => {
    queue.reset();
    near.current.forEach((id) => queue.want(id));
  }, [epoch, queue]);
  // Leaving the tab drops every answer still out.
  useEffect(() => () => queue.reset(), [queue]);

  // The view over the grid; before the first layout the window's size
  // stands for it.
  const grid = useRef(null);
  const [view, setView] = useState(() => ({
    width: typeof window === 'undefined' ? 0 : window.innerWidth,
    height: typeof window === 'undefined' ? 0 : window.innerHeight,
    top: 0,
  }));
  const count = shots.length;
  const countRef = useRef(count);
  countRef.current = count;
  useLayoutEffect(() => {
    const box = root.current;
    const inner = grid.current;
    const measure = () => {
      // No layout at all (a document that is not drawn): keep the estimate.
      if (!box.clientHeight && !inner.clientWidth) return;
      const offset = inner.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop;
      const next = { width: inner.clientWidth, height: box.clientHeight, top: box.scrollTop - offset };
      setView((v) => (sameWindow(gridWindow(v, countRef.current), gridWindow(next, countRef.current)) ? v : next));
    };
    measure();
    box.addEventListener('scroll', measure, { passive: true });
    const ro = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    if (ro) {
      ro.observe(box);
      ro.observe(inner);
    }
    return () => {
      box.removeEventListener('scroll', measure);
      if (ro) ro.disconnect();
    };
  }, []);
  const win = gridWindow(view, count);
  const style = {
    gridTemplateColumns: `repeat(${win.cols}, minmax(0, 1fr))`,
    paddingTop: win.above,
    paddingBottom: win.below,
  };
  return (
    <div className="ln-zak__gallery" ref={root}>
      {children}
      <div className="ln-ggrid" ref={grid} style={style}>
        {shots.slice(win.first, win.end).map((s) => (
          <ShotTile key={s.id} shot={s} store={store} seen={seen} watch={watch} acts={acts} />
        ))}
      </div>
    </div>
  );
}
