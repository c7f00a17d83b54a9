// Colour arithmetic on "#rrggbb" texts, shared by the theme builder and the colour picker.

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function normalizeHex(text: string): string | null {
  if (typeof text !== "string") return null;
  let t = text.trim();
  if (t.startsWith("#")) t = t.slice(1);
  return /^[0-9a-fA-F]{6}$/.test(t) ? `#${t.toLowerCase()}` : null;
}

function rgbOf(c: string): [number, number, number] {
  const n = normalizeHex(c) ?? "#000000";
  return [1, 3, 5].map((i) => parseInt(n.slice(i, i + 2), 16)) as [number, number, number];
}

function hexOf(r: number, g: number, b: number): string {
  return `#${[r, g, b]
    .map((v) => clamp(Math.round(v), 0, 255).toString(16).padStart(2, "0"))
    .join("")}`;
}

export function mixHex(a: string, b: string, f: number): string {
  const x = rgbOf(a);
  const y = rgbOf(b);
  return hexOf(x[0] + (y[0] - x[0]) * f, x[1] + (y[1] - x[1]) * f, x[2] + (y[2] - x[2]) * f);
}

function hueOf(r: number, g: number, b: number, max: number, d: number): number {
  if (d === 0) return 0;
  let h: number;
  if (max === r) h = ((g - b) / d) % 6;
  else if (max === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  h *= 60;
  return h < 0 ? h + 360 : h;
}

export function hexToHsl(c: string): [number, number, number] {
  const [r, g, b] = rgbOf(c).map((v) => v / 255);
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const d = max - min;
  const l = (max + min) / 2;
  const s = d === 0 ? 0 : d / (1 - Math.abs(2 * l - 1));
  return [hueOf(r, g, b, max, d), s, l];
}

function fromChroma(h: number, c: number, m: number): string {
  const hp = (((h % 360) + 360) % 360) / 60;
  const x = c * (1 - Math.abs((hp % 2) - 1));
  let rgb: [number, number, number];
  if (hp < 1) rgb = [c, x, 0];
  else if (hp < 2) rgb = [x, c, 0];
  else if (hp < 3) rgb = [0, c, x];
  else if (hp < 4) rgb = [0, x, c];
  else if (hp < 5) rgb = [x, 0, c];
  else rgb = [c, 0, x];
  return hexOf((rgb[0] + m) * 255, (rgb[1] + m) * 255, (rgb[2] + m) * 255);
}

export function hslToHex(h: number, s: number, l: number): string {
  const c = (1 - Math.abs(2 * l - 1)) * s;
  return fromChroma(h, c, l - c / 2);
}

export function hexToHsv(c: string): [number, number, number] {
  const [r, g, b] = rgbOf(c).map((v) => v / 255);
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const d = max - min;
  return [hueOf(r, g, b, max, d), max === 0 ? 0 : d / max, max];
}

export function hsvToHex(h: number, s: number, v: number): string {
  const sv = clamp(s, 0, 1);
  const vv = clamp(v, 0, 1);
  const c = vv * sv;
  return fromChroma(((h % 360) + 360) % 360, c, vv - c);
}

export function relativeLuminance(c: string): number {
  const [r, g, b] = rgbOf(c).map((ch) => {
    const v = ch / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrastRatio(a: string, b: string): number {
  const la = relativeLuminance(a);
  const lb = relativeLuminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

export function adjustForContrast(
  c: string,
  background: string,
  target: number,
  direction: "darken" | "lighten",
): string {
  const [h, s] = hexToHsl(c);
  let l = hexToHsl(c)[2];
  for (let i = 0; i < 60; i++) {
    const candidate = hslToHex(h, s, l);
    if (contrastRatio(candidate, background) >= target) return candidate;
    l = clamp(l + (direction === "darken" ? -0.02 : 0.02), 0, 1);
  }
  return direction === "darken" ? "#000000" : "#ffffff";
}

export function pickContrastText(background: string, candidate: string): string {
  if (contrastRatio(candidate, background) >= 4.5) return candidate;
  return contrastRatio("#ffffff", background) >= contrastRatio("#161616", background) ? "#ffffff" : "#161616";
}

export function readableTextOn(c: string): string {
  return contrastRatio("#ffffff", c) >= contrastRatio("#161616", c) ? "#ffffff" : "#161616";
}

/** "#rrggbb" at an opacity, as an rgba() text. */
export function alpha(c: string, a: number): string {
  const [r, g, b] = rgbOf(c);
  return `rgba(${r}, ${g}, ${b}, ${+a.toFixed(4)})`;
}
