// Draws the window's background picture: a night street in red light under a
// dark red sky, as a plain RGB PNG. Deterministic, so a rebuild gives the
// same bytes.   node tools/make-banner.mjs src/assets/banner_red.png
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

const W = 1536;
const H = 1024;
const px = Buffer.alloc(W * H * 3);

let seed = 7;
const rand = () => (seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32;

const horizon = 640;
// Building heights along x, two layers: far and near.
const skyline = (layer) => {
  const h = new Float32Array(W).fill(H);
  let x = 0;
  while (x < W) {
    const w = 30 + Math.floor(rand() * (layer ? 90 : 60));
    const top = horizon - (layer ? 120 + rand() * 340 : 60 + rand() * 200);
    for (let i = x; i < Math.min(W, x + w); i++) h[i] = top;
    x += w + (layer ? 0 : 4);
  }
  return h;
};
const far = skyline(0);
const near = skyline(1);
const lit = (x, y) => ((x >> 3) * 73856093) ^ ((y >> 4) * 19349663);

for (let y = 0; y < H; y++) {
  for (let x = 0; x < W; x++) {
    const t = y / horizon;
    // Sky: deep red at the horizon to near black at the top.
    let r = 20 + 110 * Math.min(1, t) ** 2.2;
    let g = 6 + 14 * Math.min(1, t) ** 3;
    let b = 10 + 12 * Math.min(1, t) ** 3;
    if (y >= far[x] && y < horizon + 40) {
      r = 46;
      g = 10;
      b = 16;
    }
    if (y >= near[x]) {
      r = 16;
      g = 6;
      b = 10;
      const win = x % 8 < 4 && y % 16 < 7 && (lit(x, y) & 15) === 3;
      if (win && y < horizon + 20) {
        r = 220;
        g = 50;
        b = 52;
      }
    }
    if (y > horizon) {
      // The street: a road narrowing to the centre, wet with red reflections.
      const d = (y - horizon) / (H - horizon);
      const half = 40 + d * 900;
      const inRoad = Math.abs(x - W * 0.6) < half;
      if (inRoad) {
        const glow = Math.max(0, 1 - Math.abs(x - W * 0.6) / half);
        r = 18 + 120 * glow * (1 - d * 0.6);
        g = 6 + 8 * glow;
        b = 10 + 10 * glow;
        if (Math.abs(x - W * 0.6) < 3 + d * 10 && ((y - horizon) / (4 + d * 30)) % 2 < 1) {
          r = 200;
          g = 60;
          b = 60;
        }
      } else if (y >= near[x] || y > horizon) {
        r = Math.max(r, 14);
        g = 5;
        b = 9;
      }
    }
    const i = (y * W + x) * 3;
    px[i] = Math.min(255, r);
    px[i + 1] = Math.min(255, g);
    px[i + 2] = Math.min(255, b);
  }
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc = (buf) => {
  let c = 0xffffffff;
  for (const byte of buf) c = crcTable[(c ^ byte) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type), data]);
  const sum = Buffer.alloc(4);
  sum.writeUInt32BE(crc(body));
  return Buffer.concat([len, body, sum]);
};
const raw = Buffer.alloc((W * 3 + 1) * H);
for (let y = 0; y < H; y++) px.copy(raw, y * (W * 3 + 1) + 1, y * W * 3, (y + 1) * W * 3);
const ihdr = Buffer.alloc(13);
ihdr.writeUInt32BE(W, 0);
ihdr.writeUInt32BE(H, 4);
ihdr[8] = 8;
ihdr[9] = 2; // RGB
writeFileSync(
  process.argv[2],
  Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]),
);
