// Takes a data URL in slices, decodes it into an ImageBitmap and hands that
// back whole, or says it does not decode.
import { decodeDataUrl } from './dataurl.js';

let pieces = [];
self.onmessage = async ({ data }) => {
  pieces.push(data.piece);
  if (!data.last) return;
  const url = pieces.join('');
  pieces = [];
  try {
    const bitmap = await decodeDataUrl(url);
    self.postMessage({ bitmap }, [bitmap]);
  } catch (e) {
    self.postMessage({ error: String(e) });
  }
};
