// The bytes of a data URL and their picture, on whichever thread asks.

// The media type and bytes of a Base64 data URL.
export function bytesOfDataUrl(url) {
  const comma = url.indexOf(',');
  const head = url.slice(5, comma);
  if (!url.startsWith('data:') || comma < 0 || !head.endsWith(';base64'))
    throw new Error('not a Base64 data URL');
  const type = head.slice(0, -';base64'.length);
  const text = url.slice(comma + 1);
  if (typeof Uint8Array.fromBase64 === 'function') return { type, bytes: Uint8Array.fromBase64(text) };
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return { type, bytes };
}

export const decodeDataUrl = (url) => {
  const { type, bytes } = bytesOfDataUrl(url);
  return createImageBitmap(new Blob([bytes], { type }));
};
