import { useSyncExternalStore } from "react";
import type { Accent } from "./palettes";

export type ThemeMode = "system" | "light" | "dark";
export type AnimationSetting = "system" | "on" | "off";

export interface UiPrefs {
  themeMode: ThemeMode;
  accent: Accent;
  accentCustom: string | null;
  surfaceOpacity: number;
  surfaceBlur: number;
  backgroundImage: string | null;
  backgroundOverlay: number;
  backgroundBlur: number;
  animation: AnimationSetting;
}

export const defaultUiPrefs: UiPrefs = {
  themeMode: "system",
  accent: "yellow",
  accentCustom: null,
  surfaceOpacity: 100,
  surfaceBlur: 0,
  backgroundImage: null,
  backgroundOverlay: 60,
  backgroundBlur: 0,
  animation: "system",
};

const FIELDS = Object.keys(defaultUiPrefs) as (keyof UiPrefs)[];

let prefs: UiPrefs = { ...defaultUiPrefs };
const subscribers = new Set<() => void>();

/** Merges fields into the store; subscribers hear of it only when a value really changed. */
export function applyUiPrefs(partial: Partial<UiPrefs>): void {
  let next: UiPrefs | null = null;
  for (const k of FIELDS) {
    if (!(k in partial)) continue;
    const v = partial[k];
    if (v === undefined || Object.is(v, prefs[k])) continue;
    next ??= { ...prefs };
    (next as unknown as Record<string, unknown>)[k] = v;
  }
  if (!next) return;
  prefs = next;
  for (const s of [...subscribers]) s();
}

export function getUiPrefs(): UiPrefs {
  return prefs;
}

export function subscribeUiPrefs(fn: () => void): () => void {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

export function useUiPrefs(): UiPrefs {
  return useSyncExternalStore(subscribeUiPrefs, getUiPrefs, getUiPrefs);
}

function mediaMatches(query: string): boolean {
  return typeof window !== "undefined" && typeof window.matchMedia === "function" && window.matchMedia(query).matches;
}

/** Asked at each call, so a change of the system's reduced-motion wish counts at once. */
export function animationsEnabled(): boolean {
  if (prefs.animation === "off") return false;
  if (prefs.animation === "on") return true;
  return !mediaMatches("(prefers-reduced-motion: reduce)");
}

/** Restores the defaults as a reload would. */
export function resetUiPrefs(): void {
  prefs = { ...defaultUiPrefs };
  for (const s of [...subscribers]) s();
}

/** The eight appearance keys copied from the settings' `ui` section at start-up. */
export const UI_PREF_KEYS_FROM_CONFIG = [
  "themeMode",
  "accent",
  "accentCustom",
  "surfaceOpacity",
  "surfaceBlur",
  "backgroundOverlay",
  "backgroundBlur",
  "animation",
] as const;
