// Pane fractions kept in local storage: read once when their view is created, written on every change.

export interface LaunchLayout {
  sidebar: number;
  detail: number;
}

export const LAUNCH_LAYOUT_KEY = "kvr.launchLayout";
export const LOGIN_LAYOUT_KEY = "kvr.loginLayout";

// Each range is also what its split handle takes: `<SplitHandle {...launchLayoutRanges.sidebar} …/>`.
export const launchLayoutRanges = {
  sidebar: { min: 0.22, max: 0.7, resetValue: 0.4 },
  detail: { min: 0.15, max: 0.85, resetValue: 0.5 },
} as const;

export const loginLayoutRange = { min: 0.12, max: 0.88, resetValue: 0.5 } as const;

type Range = { min: number; max: number; resetValue: number };

function fraction(value: unknown, range: Range): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return range.resetValue;
  return Math.min(range.max, Math.max(range.min, value));
}

function readStored(key: string): Record<string, unknown> | null {
  let text: string | null = null;
  try {
    text = localStorage.getItem(key);
  } catch {
    return null;
  }
  if (text === null) return null;
  try {
    const v: unknown = JSON.parse(text);
    return v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  } catch {
    return null;
  }
}

function write(key: string, value: unknown): void {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // A full or refused storage only loses the remembered size.
  }
}

export function readLaunchLayout(): LaunchLayout {
  const v = readStored(LAUNCH_LAYOUT_KEY) ?? {};
  return { sidebar: fraction(v.sidebar, launchLayoutRanges.sidebar), detail: fraction(v.detail, launchLayoutRanges.detail) };
}

export function writeLaunchLayout(layout: LaunchLayout): void {
  write(LAUNCH_LAYOUT_KEY, layout);
}

export function readLoginPreview(): number {
  const v = readStored(LOGIN_LAYOUT_KEY) ?? {};
  return fraction(v.preview, loginLayoutRange);
}

export function writeLoginPreview(preview: number): void {
  write(LOGIN_LAYOUT_KEY, { preview });
}
