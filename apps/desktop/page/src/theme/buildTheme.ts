import { createTheme, type Theme } from "@mui/material/styles";
import { alpha } from "./colour";
import {
  accentPalettes,
  customAccentPalette,
  surfaceTones,
  textTones,
  type Accent,
  type AccentColours,
  type Mode,
  type SurfaceTones,
} from "./palettes";

declare module "@mui/material/styles" {
  interface Palette {
    brand: { ink: string };
    surface: { default: string; paper: string; solid: string; filter: string; opacity: number };
  }
  interface PaletteOptions {
    brand?: { ink: string };
    surface?: { default: string; paper: string; solid: string; filter: string; opacity: number };
  }
}

export interface ThemeOptions {
  accent?: Accent | string;
  customAccent?: string | null;
  surfaceOpacity?: number;
  surfaceBlur?: number;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, Number.isFinite(v) ? v : lo));

export const FONT_FAMILY = ['"MiSans"', '"HarmonyOS Sans SC"', '"Microsoft YaHei UI"', "system-ui", "sans-serif"].join(", ");

export function accentColoursFor(mode: Mode, options: ThemeOptions): { accent: AccentColours; tones: SurfaceTones } {
  if (options.customAccent) {
    const derived = customAccentPalette(options.customAccent);
    return { accent: derived[mode], tones: derived.bg[mode] };
  }
  const key = options.accent ?? "yellow";
  if (!(key in accentPalettes)) return { accent: accentPalettes.yellow.light, tones: surfaceTones.yellow.light };
  return { accent: accentPalettes[key as Accent][mode], tones: surfaceTones[key as Accent][mode] };
}

export function scrollbarStyles(mode: Mode, accent: AccentColours) {
  const thumb = alpha(accent.dark, mode === "dark" ? 0.5 : 0.4);
  const hover = alpha(accent.dark, mode === "dark" ? 0.75 : 0.65);
  return {
    "*": { scrollbarWidth: "thin", scrollbarColor: `${thumb} transparent` },
    "*::-webkit-scrollbar": { width: 10, height: 10 },
    "*::-webkit-scrollbar-thumb": {
      backgroundColor: thumb,
      borderRadius: 999,
      border: "2px solid transparent",
      backgroundClip: "content-box",
    },
    "*::-webkit-scrollbar-thumb:hover": { backgroundColor: hover },
    "*::-webkit-scrollbar-track, *::-webkit-scrollbar-corner": { background: "transparent" },
  } as const;
}

export function buildTheme(modeIn: string, options: ThemeOptions = {}): Theme {
  const mode: Mode = modeIn === "dark" ? "dark" : "light";
  const { accent, tones } = accentColoursFor(mode, options);
  const text = textTones[mode];
  const ink = accent.ink;
  const m = clamp(options.surfaceOpacity ?? 100, 0, 100) / 100;
  const b = clamp(options.surfaceBlur ?? 0, 0, 20);
  const filter = b > 0 ? `blur(${b}px) saturate(1.08)` : "none";
  const disabledText = alpha(text.primary, 0.38);
  const disabledBorder = alpha(text.primary, 0.18);
  const surfacePaper = m >= 1 ? tones.bgPaper : alpha(tones.bgPaper, m);

  return createTheme({
    palette: {
      mode,
      primary: { main: accent.main, light: accent.light, dark: accent.dark, contrastText: accent.contrast },
      brand: { ink },
      surface: {
        default: m >= 1 ? tones.bgDefault : alpha(tones.bgDefault, m),
        paper: surfacePaper,
        solid: tones.bgPaper,
        filter,
        opacity: m,
      },
      background: { default: tones.bgDefault, paper: surfacePaper },
      divider: tones.divider,
      text: { primary: text.primary, secondary: text.secondary, disabled: disabledText },
    },
    shape: { borderRadius: 16 },
    typography: { fontFamily: FONT_FAMILY, button: { textTransform: "none" } },
    components: {
      MuiCssBaseline: { styleOverrides: { ...scrollbarStyles(mode, accent) } },
      MuiPaper: {
        styleOverrides: { root: b > 0 ? { backdropFilter: filter } : {} },
      },
      MuiButton: {
        defaultProps: { disableElevation: true },
        styleOverrides: {
          outlined: { borderWidth: 1.5, "&:hover": { borderWidth: 1.5 }, "&.Mui-disabled": { borderWidth: 1.5 } },
          root: {
            variants: [
              {
                props: { variant: "text", color: "primary" },
                style: { color: ink, "&:hover": { backgroundColor: alpha(ink, 0.07) }, "&.Mui-disabled": { color: disabledText } },
              },
              {
                props: { variant: "outlined", color: "primary" },
                style: {
                  color: ink,
                  borderColor: alpha(ink, 0.55),
                  "&:hover": { borderColor: ink, backgroundColor: alpha(ink, 0.07) },
                  "&.Mui-disabled": { color: disabledText, borderColor: disabledBorder },
                },
              },
            ],
          },
        },
      },
      MuiIconButton: { styleOverrides: { colorPrimary: { color: ink } } },
      MuiCheckbox: {
        styleOverrides: { root: { "&.Mui-checked, &.MuiCheckbox-indeterminate": { color: ink } } },
      },
      MuiRadio: { styleOverrides: { root: { "&.Mui-checked": { color: ink } } } },
      MuiLink: { styleOverrides: { root: { color: ink } } },
      MuiCircularProgress: { styleOverrides: { colorPrimary: { color: ink } } },
      MuiFormLabel: { styleOverrides: { root: { "&.Mui-focused": { color: ink } } } },
      MuiInputLabel: { styleOverrides: { root: { "&.Mui-focused": { color: ink } } } },
      MuiSwitch: {
        styleOverrides: {
          switchBase: {
            "&.Mui-checked.MuiSwitch-colorPrimary": { color: ink },
            "&.Mui-checked.MuiSwitch-colorPrimary + .MuiSwitch-track": { backgroundColor: alpha(ink, 0.55), opacity: 1 },
          },
        },
      },
      MuiLinearProgress: {
        styleOverrides: {
          colorPrimary: { backgroundColor: alpha(ink, 0.2) },
          bar1: { variants: [{ props: { color: "primary" }, style: { backgroundColor: ink } }] },
          bar2: { variants: [{ props: { color: "primary" }, style: { backgroundColor: alpha(ink, 0.55) } }] },
        },
      },
      MuiOutlinedInput: {
        styleOverrides: {
          root: {
            "&:hover .MuiOutlinedInput-notchedOutline": { borderColor: alpha(text.primary, 0.45) },
            "&.Mui-focused .MuiOutlinedInput-notchedOutline": { borderColor: ink, borderWidth: 2 },
          },
        },
      },
      MuiCard: { defaultProps: { elevation: 0 } },
      MuiTooltip: { defaultProps: { enterDelay: 400 } },
      MuiChip: {
        styleOverrides: {
          root: {
            borderRadius: 16,
            variants: [
              { props: { variant: "outlined", color: "primary" }, style: { color: ink, borderColor: alpha(ink, 0.45) } },
            ],
          },
        },
      },
    },
  });
}

/** Background surface for translucent panels. */
export function surfaceStyle(theme: Theme) {
  return { backgroundColor: theme.palette.surface.default, backdropFilter: theme.palette.surface.filter };
}
