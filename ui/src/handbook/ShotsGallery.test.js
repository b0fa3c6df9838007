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

describe('gallery tiles', () => {
  afterEach(() => {
    cleanup();
    closeHandbook();
    delete window.IntersectionObserver;
    FakeObserver.all = [];
  });

  it('ask for the thumbnails of the tiles in view only, the rest as they come into view', async () => {
    window.IntersectionObserver = FakeObserver;
    const list = Array.from({ length: 50 }, (_, i) => ({
      id: `s${i}.png`,
      name: `s${i}`,
      folder: '',
      at: `s${i}`,
      stamp: 1000 - i,
    }));
    const host = await openHandbook({
      initTab: 'shots',
      answers: {
        'dirudoz:prefs': { ...defaultPrefs(), screenshot: { basePath: 'D:\\S', monitor: 0, categories: [] } },
        'dirudoz:screenshot_list': () => list.map((s) => ({ ...s })),
        'dirudoz:screenshot_thumb': ({ id }) => `data:image/png;base64,${id}`,
      },
    });
    await act(async () => {});
    expect(document.querySelectorAll('.ln-gtile')).toHaveLength(50);
    expect(host.args('dirudoz:screenshot_thumb')).toEqual([]);
    const io = FakeObserver.all.at(-1);
    await act(async () => io.show(['s0.png', 's1.png', 's2.png']));
    await act(async () => {});
    expect(host.args('dirudoz:screenshot_thumb').map((a) => a.id)).toEqual(['s0.png', 's1.png', 's2.png']);
    expect(document.querySelectorAll('.ln-gtile img')).toHaveLength(3);
    await act(async () => io.show(['s40.png']));
    await act(async () => {});
    expect(host.args('dirudoz:screenshot_thumb').map((a) => a.id).at(-1)).toBe('s40.png');
    expect(document.querySelector('[data-id="s40.png"] img').src).toContain('s40.png');
    expect(host.args('dirudoz:screenshot_thumb')).toHaveLength(4);
  });
});
