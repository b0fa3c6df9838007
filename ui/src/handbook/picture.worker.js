// Decodes one data URL into an ImageBitmap and hands it back whole, or says
// it does not decode.
import { decodeDataUrl } from './dataurl.js';

self.onmessage = async ({ data }) => {
  try {
    const bitmap = await decodeDataUrl(data);
    self.postMessage({ bitmap }, [bitmap]);
  } catch (e) {
    self.postMessage({ error: String(e) });
  }
};
