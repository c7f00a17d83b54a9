// Draws the two default player skins (64×64 RGBA, the game's skin layout) into public/skins/.
// Run once by hand (`node scripts/make-skins.mjs`); the PNG files are committed.
import { writeFileSync, mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";

const out = join(dirname(fileURLToPath(import.meta.url)), "..", "public", "skins");

function crc32(buf) {
  let c = ~0;
  for (const b of buf) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}

function png(pixels, w, h) {
  const raw = Buffer.alloc((w * 4 + 1) * h);
  for (let y = 0; y < h; y++) {
    raw[y * (w * 4 + 1)] = 0;
    pixels.copy(raw, y * (w * 4 + 1) + 1, y * w * 4, (y + 1) * w * 4);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

function skin({ skin, hair, eyes, shirt, pants, shoes, slim }) {
  const px = Buffer.alloc(64 * 64 * 4);
  const hex = (c) => [parseInt(c.slice(1, 3), 16), parseInt(c.slice(3, 5), 16), parseInt(c.slice(5, 7), 16)];
  // Slight shade per pixel so the faces are not flat.
  const put = (x, y, c, shade = 0) => {
    const [r, g, b] = hex(c);
    const i = (y * 64 + x) * 4;
    const n = ((x * 7 + y * 13) % 5) * shade;
    px[i] = Math.max(0, r - n);
    px[i + 1] = Math.max(0, g - n);
    px[i + 2] = Math.max(0, b - n);
    px[i + 3] = 255;
  };
  const rect = (x, y, w, h, c, shade = 3) => {
    for (let j = 0; j < h; j++) for (let i = 0; i < w; i++) put(x + i, y + j, c, shade);
  };
  // Head: all six faces in skin tone, hair on top, back and the upper rows of the sides and front.
  rect(0, 8, 32, 8, skin);
  rect(8, 0, 8, 8, hair);
  rect(16, 0, 8, 8, skin);
  rect(24, 8, 8, 8, hair);
  rect(0, 8, 8, 3, hair);
  rect(16, 8, 8, 3, hair);
  rect(8, 8, 8, 2, hair);
  rect(0, 11, 2, 2, hair);
  rect(22, 11, 2, 2, hair);
  // Face: eyes with whites, nose shade, mouth.
  put(9, 12, "#ffffff");
  put(10, 12, eyes);
  put(13, 12, eyes);
  put(14, 12, "#ffffff");
  put(11, 13, "#a0694a");
  put(12, 13, "#a0694a");
  rect(10, 14, 4, 1, "#7a4232", 0);
  // Body.
  rect(16, 20, 24, 12, shirt);
  rect(20, 16, 16, 4, shirt);
  // Legs (right at 0,16; left at 16,48), shoes on the last two rows.
  for (const [x, y] of [[0, 16], [16, 48]]) {
    rect(x + 4, y, 8, 4, pants);
    rect(x, y + 4, 16, 12, pants);
    rect(x, y + 14, 16, 2, shoes);
  }
  // Arms (right at 40,16; left at 32,48): sleeves on the upper rows, skin below.
  const aw = slim ? 3 : 4;
  for (const [x, y] of [[40, 16], [32, 48]]) {
    rect(x + 4, y, aw * 2, 4, shirt);
    rect(x, y + 4, 8 + aw * 2, 4, shirt);
    rect(x, y + 8, 8 + aw * 2, 8, skin);
  }
  return png(px, 64, 64);
}

mkdirSync(out, { recursive: true });
writeFileSync(
  join(out, "steve.png"),
  skin({ skin: "#c69c7c", hair: "#3b2a1c", eyes: "#4a3c8c", shirt: "#2ea7a7", pants: "#3a3f8f", shoes: "#4b4b4b", slim: false }),
);
writeFileSync(
  join(out, "alex.png"),
  skin({ skin: "#f0c8a0", hair: "#d0702c", eyes: "#2f7a3a", shirt: "#6aa84f", pants: "#6b4a2b", shoes: "#3d3d3d", slim: true }),
);
console.log(`skins written to ${out}`);
