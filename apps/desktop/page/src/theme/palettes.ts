import { adjustForContrast, hexToHsl, hslToHex, mixHex, normalizeHex, pickContrastText } from "./colour";

export type Accent = "yellow" | "sky" | "mint" | "sakura" | "graphite";
export type Mode = "light" | "dark";

export interface AccentColours {
  main: string;
  light: string;
  dark: string;
  contrast: string;
  ink: string;
}

export interface SurfaceTones {
  bgDefault: string;
  bgPaper: string;
  divider: string;
}

export const accentOptions: { value: Accent; label: string }[] = [
  { value: "yellow", label: "淡黄" },
  { value: "sky", label: "天青" },
  { value: "mint", label: "薄荷" },
  { value: "sakura", label: "樱粉" },
  { value: "graphite", label: "石墨" },
];

const p = (main: string, light: string, dark: string, contrast: string, ink: string): AccentColours => ({
  main,
  light,
  dark,
  contrast,
  ink,
});

export const accentPalettes: Record<Accent, Record<Mode, AccentColours>> = {
  yellow: {
    light: p("#F6DE8D", "#FCF2CB", "#C9A227", "#3A3009", "#6B5310"),
    dark: p("#E8CC7A", "#5A4A1E", "#B9963C", "#231E08", "#F0D585"),
  },
  sky: {
    light: p("#A8CDF0", "#E3EFFB", "#5B9BD5", "#0B2B45", "#1B5E8C"),
    dark: p("#7FB6E8", "#1E3A52", "#4A87BF", "#06131F", "#A9D2F2"),
  },
  mint: {
    light: p("#A9DFC4", "#E4F6EC", "#4FA87E", "#0A2E1F", "#1F6B4A"),
    dark: p("#7FCFAB", "#173A2B", "#3E8D68", "#04150F", "#A8E6C8"),
  },
  sakura: {
    light: p("#F3C0D1", "#FCEBF1", "#CE7495", "#3A0E1E", "#8E3B58"),
    dark: p("#E9A3BC", "#4A2230", "#B96A88", "#1F0710", "#F6C8D7"),
  },
  graphite: {
    light: p("#CFCDC4", "#EFEEE9", "#8D8A80", "#23221E", "#4A4842"),
    dark: p("#8C8980", "#33312C", "#6A6862", "#12110F", "#D5D2C9"),
  },
};

const t = (bgDefault: string, bgPaper: string, divider: string): SurfaceTones => ({ bgDefault, bgPaper, divider });

export const surfaceTones: Record<Accent, Record<Mode, SurfaceTones>> = {
  yellow: { light: t("#FAF7EC", "#FFFFFF", "#EAE0C6"), dark: t("#171614", "#201F1C", "#332F26") },
  sky: { light: t("#F3F8FD", "#FCFDFF", "#DBE8F4"), dark: t("#14171A", "#1C2024", "#29323A") },
  mint: { light: t("#F3F9F5", "#FCFEFC", "#DCEADF"), dark: t("#131715", "#1B211D", "#26322A") },
  sakura: { light: t("#FCF5F8", "#FFFCFD", "#F1DFE6"), dark: t("#191416", "#231C1F", "#33262B") },
  graphite: { light: t("#F6F6F4", "#FEFEFD", "#E3E2DD"), dark: t("#161615", "#1F1F1E", "#2F2E2B") },
};

export const accentSwatches: Record<Accent, string> = Object.fromEntries(
  accentOptions.map(({ value }) => [value, accentPalettes[value].light.main]),
) as Record<Accent, string>;

export const textTones: Record<Mode, { primary: string; secondary: string }> = {
  light: { primary: "#2E2A1D", secondary: "#7B7362" },
  dark: { primary: "#F0ECDF", secondary: "#A39D8C" },
};

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export const FALLBACK_CUSTOM_ACCENT = "#f6de8d";

/** Complete light and dark palettes derived from one colour, with inks that reach contrast 4.5. */
export function customAccentPalette(colour: string): {
  light: AccentColours;
  dark: AccentColours;
  bg: Record<Mode, SurfaceTones>;
} {
  const base = normalizeHex(colour) ?? FALLBACK_CUSTOM_ACCENT;
  const [h, s, l] = hexToHsl(base);
  const grey = s < 0.08;
  const sat = (v: number, lo: number, hi: number) => (grey ? 0 : clamp(v, lo, hi));

  const lightBg: SurfaceTones = {
    bgDefault: mixHex(base, "#ffffff", 0.94),
    bgPaper: mixHex(base, "#ffffff", 0.985),
    divider: mixHex(base, "#ffffff", 0.8),
  };
  const lightInk = adjustForContrast(hslToHex(h, sat(0.9 * s + 0.1, 0.4, 0.9), 0.3), lightBg.bgPaper, 4.5, "darken");
  const lightDark = hslToHex(h, sat(0.9 * s, 0.3, 0.85), clamp(l - 0.28, 0.35, 0.62));

  const darkBg: SurfaceTones = {
    bgDefault: mixHex(base, "#101010", 0.92),
    bgPaper: mixHex(base, "#101010", 0.88),
    divider: mixHex(base, "#101010", 0.7),
  };
  const darkInk = adjustForContrast(hslToHex(h, sat(s, 0.35, 0.9), 0.78), darkBg.bgPaper, 4.5, "lighten");

  return {
    light: {
      main: base,
      light: mixHex(base, "#ffffff", 0.72),
      dark: lightDark,
      contrast: pickContrastText(base, lightInk),
      ink: lightInk,
    },
    dark: {
      main: base,
      light: hslToHex(h, sat(0.6 * s, 0, 1), 0.2),
      dark: hslToHex(h, sat(0.8 * s, 0, 1), 0.42),
      contrast: pickContrastText(base, darkInk),
      ink: darkInk,
    },
    bg: { light: lightBg, dark: darkBg },
  };
}
