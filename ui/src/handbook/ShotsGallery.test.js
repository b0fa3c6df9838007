import { act, cleanup } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { defaultPrefs } from './prefs.js';
import { thumbQueue, thumbStore, THUMBS_AT_ONCE } from './ShotsGallery.jsx';
import { closeHandbook, openHandbook } from './testPage.js';

// A fetch whose answers the test gives, one by one.
function pending() {
  const out = [];
  const fetch = (id) => new Promise((resolve, reject) => out.push({ id, resolve, reject }));
  return { out, fetch };
}
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('thumbnail queue', () => {
  it('keeps a few out at once, in the order asked, and asks each id once', async () => {
    const store = thumbStore();
    const { out, fetch } = pending();
    const q = thumbQueue(fetch, store);
    for (let i = 0; i < 20; i++) q.want(`s${i}`);
    q.want('s0');
    expect(out.map((r) => r.id)).toEqual(['s0', 's1', 's2', 's3'].slice(0, THUMBS_AT_ONCE));
    // A refusal frees its place too, and the tile keeps its placeholder.
    out[0].reject('нужен PNG');
    out[1].resolve('data:image/png;base64,AA');
    await settle();
    expect(out.length).toBe(THUMBS_AT_ONCE + 2);
    expect(store.get('s0')).toBeNull();
    expect(store.get('s1')).toBe('data:image/png;base64,AA');
    q.want('s0');
    q.want('s1');
    expect(out.length).toBe(THUMBS_AT_ONCE + 2);
  });

  it('takes back what left the view before its turn, and drops answers of an older list', async () => {
    const store = thumbStore();
    const { out, fetch } = pending();
    const q = thumbQueue(fetch, store, 1);
    q.want('a');
    q.want('b');
    q.want('c');
    q.cancel('b');
    q.reset(); // a new list: c is forgotten, a's answer is dropped
    q.want('d');
    out[0].resolve('data:old');
    await settle();
    expect(store.get('a')).toBeNull();
    expect(out.map((r) => r.id)).toEqual(['a', 'd']);
    q.want('a'); // asked again for the new list
    out[1].resolve('data:d');
    await settle();
    expect(out.map((r) => r.id)).toEqual(['a', 'd', 'a']);
    expect(store.get('d')).toBe('data:d');
  });

  it('tells only the listeners of the id that changed', () => {
    const store = thumbStore();
    const heard = [];
    const offA = store.subscribe('a', () => heard.push('a'));
    store.subscribe('b', () => heard.push('b'));
    store.set('a', 'x');
    store.set('a', 'y'); // the first picture stays
    store.drop('b'); // nothing there: nobody told
    offA();
    store.drop('a');
    expect(heard).toEqual(['a']);
    expect(store.get('a')).toBeNull();
  });
});

// An observer the test drives: it reports the tiles it is told are in view.
class FakeObserver {
  static all = [];
  constructor(report) {
    this.report = report;
    this.seen = new Set();
    FakeObserver.all.push(this);
  }
  observe(el) {
    this.seen.add(el);
  }
  unobserve(el) {
    this.seen.delete(el);
  }
  disconnect() {
    this.seen.clear();
  }
  show(ids, on = true) {
    const entries = [...this.seen]
      .filter((el) => ids.includes(el.dataset.id))
      .map((target) => ({ target, isIntersecting: on }));
    this.report(entries);
  }
}

// The layout jsdom lacks: a gallery `height` px high over a grid `width` px
// wide that starts 18 px into it, scrolled as the test sets scrollTop.
function layout(width, height) {
  const props = ['clientWidth', 'clientHeight', 'getBoundingClientRect'];
  const saved = props.map((p) => [p, Object.getOwnPropertyDescriptor(HTMLElement.prototype, p) ||
    Object.getOwnPropertyDescriptor(Element.prototype, p)]);
  Object.defineProperty(HTMLElement.prototype, 'clientWidth', {
    configurable: true,
    get() {
      return this.classList.contains('ln-ggrid') ? width : 0;
    },
  });
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
    configurable: true,
    get() {
      return this.classList.contains('ln-zak__gallery') ? height : 0;
    },
  });
  HTMLElement.prototype.getBoundingClientRect = function () {
    const top = this.classList.contains('ln-ggrid') ? 18 - this.closest('.ln-zak__gallery').scrollTop : 0;
    return { top, bottom: top, left: 0, right: 0, width: 0, height: 0 };
  };
  return () => {
    for (const [p, d] of saved) {
      if (d) Object.defineProperty(HTMLElement.prototype, p, d);
      else delete HTMLElement.prototype[p];
    }
  };
}
const shotList = (n) =>
  Array.from({ length: n }, (_, i) => ({ id: `s${i}.png`, name: `s${i}`, folder: '', at: `s${i}`, stamp: 1e6 - i }));
const openShots = (list) =>
  openHandbook({
    initTab: 'shots',
    answers: {
      'dirudoz:prefs': { ...defaultPrefs(), screenshot: { basePath: 'D:\\S', monitor: 0, categories: [] } },
      'dirudoz:screenshot_list': () => list.map((s) => ({ ...s })),
      'dirudoz:screenshot_thumb': ({ id }) => `data:image/png;base64,${id}`,
    },
  });
const inDocument = () => [...document.querySelectorAll('.ln-gtile')].map((t) => t.dataset.id);
async function scrollTo(top) {
  const g = document.querySelector('.ln-zak__gallery');
  g.scrollTop = top;
  await act(async () => g.dispatchEvent(new Event('scroll')));
}

describe('gallery tiles', () => {
  afterEach(() => {
    cleanup();
    closeHandbook();
    delete window.IntersectionObserver;
    FakeObserver.all = [];
  });

  it('ask for the thumbnails of the tiles in view only, the rest as they come into view', async () => {
    window.IntersectionObserver = FakeObserver;
    const unlayout = layout(940, 720);
    try {
      const host = await openShots(shotList(50));
      await act(async () => {});
      // Four columns of 176 px rows: the view and 600 px below it.
      expect(inDocument()).toHaveLength(32);
      expect(host.args('dirudoz:screenshot_thumb')).toEqual([]);
      const io = FakeObserver.all.at(-1);
      await act(async () => io.show(['s0.png', 's1.png', 's2.png']));
      await act(async () => {});
      expect(host.args('dirudoz:screenshot_thumb').map((a) => a.id)).toEqual(['s0.png', 's1.png', 's2.png']);
      expect(document.querySelectorAll('.ln-gtile img')).toHaveLength(3);
      expect(document.querySelector('[data-id="s40.png"]')).toBeNull();
      await scrollTo(700);
      await act(async () => io.show(['s40.png']));
      await act(async () => {});
      expect(host.args('dirudoz:screenshot_thumb').map((a) => a.id).at(-1)).toBe('s40.png');
      expect(document.querySelector('[data-id="s40.png"] img').src).toContain('s40.png');
      expect(host.args('dirudoz:screenshot_thumb')).toHaveLength(4);
    } finally {
      unlayout();
    }
  });

  // Only the rows near the view are in the document, whatever the folder
  // holds; the grid keeps the room of the others, so scrolling reaches them.
  it.each([100, 1000, 10000])('a folder of %i shots puts the same tiles in the document', async (n) => {
    const unlayout = layout(940, 720);
    try {
      await openShots(shotList(n));
      await act(async () => {});
      const first = inDocument();
      expect(first).toEqual(shotList(32).map((s) => s.id));
      const grid = document.querySelector('.ln-ggrid');
      const rows = Math.ceil(n / 4);
      expect(parseFloat(grid.style.paddingTop) + 8 * 176 + parseFloat(grid.style.paddingBottom)).toBe(rows * 176);
      await scrollTo(rows * 176);
      const last = inDocument();
      expect(last.at(-1)).toBe(`s${n - 1}.png`);
      expect(last).not.toContain('s0.png');
      expect(last.length).toBeLessThanOrEqual(32);
      expect(parseFloat(grid.style.paddingBottom)).toBe(0);
    } finally {
      unlayout();
    }
  });
});
