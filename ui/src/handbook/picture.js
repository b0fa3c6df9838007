// A large picture's bytes and decode, away from the page's thread: a worker
// is handed the data URL and hands back an ImageBitmap, so the page keeps
// drawing frames while a 4K shot is decoded.
import { decodeDataUrl } from './dataurl.js';

// The picture's bytes do not make a picture: the image element may still
// show it, whatever thread tried.
export class Undecodable extends Error {}

// The URL goes over in slices of this many characters, one a task: handed
// whole, a shot of 22 MB is copied for the worker in one stretch of the
// page's thread (its frames some 60 ms apart); in slices of 1 MiB the
// worker had it all some 50 ms later than in these.
export const SLICE = 1 << 22;

const startWorker = () => new Worker(new URL('./picture.worker.js', import.meta.url), { type: 'module' });

// The ImageBitmap of a data URL and a way to give up on it. Decoded in a
// worker of its own, ended once it answers (its heap goes with it); where no
// worker can run, on this thread.
export function decodeAway(url, start = startWorker) {
  let worker = null;
  let ended = false;
  const end = () => {
    ended = true;
    if (worker) worker.terminate();
    worker = null;
  };
  const here = () =>
    Promise.resolve(url)
      .then(decodeDataUrl)
      .catch(() => {
        throw new Undecodable();
      });
  const picture = new Promise((resolve, reject) => {
    try {
      worker = start();
    } catch {
      worker = null;
    }
    if (!worker) return here().then(resolve, reject);
    worker.onmessage = ({ data }) => {
      end();
      if (data && data.bitmap) resolve(data.bitmap);
      else reject(new Undecodable());
    };
    // The worker's script did not load or run, or its answer did not
    // arrive whole: this thread decodes.
    worker.onerror = worker.onmessageerror = (e) => {
      e?.preventDefault?.();
      if (ended) return;
      end();
      here().then(resolve, reject);
    };
    let at = 0;
    const next = () => {
      if (ended) return;
      const end = Math.min(url.length, at + SLICE);
      worker.postMessage({ piece: url.slice(at, end), last: end === url.length });
      at = end;
      if (at < url.length) setTimeout(next, 0);
    };
    next();
  });
  return { picture, cancel: end };
}

// Shows a bitmap on a canvas at its own size and lets it go: handed over
// whole where the canvas takes bitmaps, else drawn and closed.
export function showBitmap(canvas, bitmap) {
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const direct = canvas.getContext('bitmaprenderer');
  if (direct) direct.transferFromImageBitmap(bitmap);
  else {
    canvas.getContext('2d').drawImage(bitmap, 0, 0);
    bitmap.close?.();
  }
}

// A canvas gone from the view still holds its pixels until it is collected.
export function emptyCanvas(canvas) {
  canvas.width = 0;
  canvas.height = 0;
}
