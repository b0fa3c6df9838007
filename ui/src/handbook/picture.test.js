import { afterEach, describe, expect, it, vi } from 'vitest';
import { bytesOfDataUrl } from './dataurl.js';
import { SLICE, Undecodable, decodeAway, emptyCanvas, showBitmap } from './picture.js';

const BYTES = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0, 255, 7, 128, 64]);
const URL_OF = (bytes, type = 'image/png') => `data:${type};base64,${btoa(String.fromCharCode(...bytes))}`;

describe('the bytes of a data URL', () => {
  const native = Uint8Array.fromBase64;
  afterEach(() => {
    Uint8Array.fromBase64 = native;
  });
  const viaAtob = () => {
    Uint8Array.fromBase64 = undefined;
  };
  // A stand-in of the native decoder, with its answer marked as its own.
  const viaNative = () => {
    Uint8Array.fromBase64 = (text) => {
      const raw = atob(text);
      const out = Uint8Array.from(raw, (c) => c.charCodeAt(0));
      out.native = true;
      return out;
    };
  };
  it.each([
    ['decoded by hand', viaAtob, false],
    ['decoded natively where the engine can', viaNative, true],
  ])('%s', (_, setUp, native_) => {
    setUp();
    const got = bytesOfDataUrl(URL_OF(BYTES, 'image/jpeg'));
    expect(got.type).toBe('image/jpeg');
    expect([...got.bytes]).toEqual([...BYTES]);
    expect(Boolean(got.bytes.native)).toBe(native_);
  });
  it.each([
    ['no Base64', 'data:image/png,abc'],
    ['no comma', 'data:image/png;base64'],
    ['no data URL', 'https://x/y.png'],
  ])('refused: %s', (_, url) => {
    expect(() => bytesOfDataUrl(url)).toThrow();
  });
});

// A worker of the page's own, answered by the test.
function fakeWorker({ fails = false } = {}) {
  const w = {
    sent: [],
    ended: false,
    postMessage(m) {
      w.sent.push(m);
    },
    terminate() {
      w.ended = true;
    },
    answer(data) {
      w.onmessage({ data });
    },
    fail() {
      w.onerror({ preventDefault() {} });
    },
  };
  if (fails) throw new Error('no workers here');
  return w;
}

describe('a picture decoded away from the page', () => {
  const made = [];
  const saved = globalThis.createImageBitmap;
  afterEach(() => {
    globalThis.createImageBitmap = saved;
    made.length = 0;
  });
  const decodeHere = () => {
    globalThis.createImageBitmap = async (blob) => {
      made.push(blob);
      if (blob.size < 4) throw new Error('broken');
      return { here: true, width: 2, height: 1 };
    };
  };

  it("is handed the URL and gives back the worker's bitmap, the worker ended", async () => {
    let w;
    const url = URL_OF(BYTES);
    const job = decodeAway(url, () => (w = fakeWorker()));
    expect(w.sent).toEqual([{ piece: url, last: true }]);
    const bitmap = { width: 3840, height: 2160 };
    w.answer({ bitmap });
    expect(await job.picture).toBe(bitmap);
    expect(w.ended).toBe(true);
  });

  it('a long URL goes over in slices, one a task, the last one marked', () => {
    vi.useFakeTimers();
    try {
      let w;
      const url = `data:image/png;base64,${'A'.repeat(SLICE * 2 + 10)}`;
      const job = decodeAway(url, () => (w = fakeWorker()));
      expect(w.sent).toHaveLength(1);
      vi.runAllTimers();
      expect(w.sent.map((m) => [m.piece.length, m.last])).toEqual([
        [SLICE, false],
        [SLICE, false],
        [url.length - 2 * SLICE, true],
      ]);
      expect(w.sent.map((m) => m.piece).join('')).toBe(url);
      job.cancel();
    } finally {
      vi.useRealTimers();
    }
  });

  it('given up midway, no more slices go', () => {
    vi.useFakeTimers();
    try {
      let w;
      const job = decodeAway(`data:image/png;base64,${'A'.repeat(SLICE * 3)}`, () => (w = fakeWorker()));
      job.cancel();
      vi.runAllTimers();
      expect(w.sent).toHaveLength(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it('a picture the worker cannot decode is refused as undecodable, not tried again here', async () => {
    decodeHere();
    let w;
    const job = decodeAway(URL_OF(BYTES), () => (w = fakeWorker()));
    w.answer({ error: 'EncodingError' });
    await expect(job.picture).rejects.toBeInstanceOf(Undecodable);
    expect(w.ended).toBe(true);
    expect(made).toHaveLength(0);
  });

  it.each([
    ['a worker that does not start', (w) => w, { fails: true }],
    ['a worker whose script fails', (w) => w.fail(), {}],
  ])('%s: the page decodes it itself', async (_, go, opts) => {
    decodeHere();
    let w = null;
    const job = decodeAway(URL_OF(BYTES), () => (w = fakeWorker(opts)));
    if (w) go(w);
    expect(await job.picture).toEqual({ here: true, width: 2, height: 1 });
    expect(made[0].type).toBe('image/png');
    expect(made[0].size).toBe(BYTES.length);
    if (w) expect(w.ended).toBe(true);
  });

  it('decoded here and broken: undecodable', async () => {
    decodeHere();
    const job = decodeAway(URL_OF(BYTES.subarray(0, 2)), () => fakeWorker({ fails: true }));
    await expect(job.picture).rejects.toBeInstanceOf(Undecodable);
  });

  it('given up: the worker ends, and an error after that decodes nothing here', async () => {
    decodeHere();
    let w;
    const job = decodeAway(URL_OF(BYTES), () => (w = fakeWorker()));
    job.cancel();
    expect(w.ended).toBe(true);
    w.fail();
    await new Promise((r) => setTimeout(r, 0));
    expect(made).toHaveLength(0);
  });
});

describe('a bitmap on the canvas', () => {
  const canvasWith = (contexts) => ({ width: 300, height: 150, getContext: (k) => contexts[k] || null });
  it('is handed over whole where the canvas takes bitmaps', () => {
    const given = [];
    const c = canvasWith({ bitmaprenderer: { transferFromImageBitmap: (b) => given.push(b) } });
    const bitmap = { width: 3840, height: 2160, close: () => given.push('closed') };
    showBitmap(c, bitmap);
    expect([c.width, c.height]).toEqual([3840, 2160]);
    expect(given).toEqual([bitmap]);
  });
  it('else is drawn and closed', () => {
    const done = [];
    const c = canvasWith({ '2d': { drawImage: (b, x, y) => done.push(['drawn', b.width, x, y]) } });
    showBitmap(c, { width: 8, height: 4, close: () => done.push('closed') });
    expect([c.width, c.height]).toEqual([8, 4]);
    expect(done).toEqual([['drawn', 8, 0, 0], 'closed']);
    emptyCanvas(c);
    expect([c.width, c.height]).toEqual([0, 0]);
  });
});
