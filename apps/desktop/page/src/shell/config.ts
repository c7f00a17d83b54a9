// The parts of the settings record the page shell reads.
import type { UiPrefs } from "../theme/uiPrefs";

export interface UiConfig extends Omit<UiPrefs, "backgroundImage"> {
  startPage: "last" | "launch" | "download" | "instance" | "setting" | string;
  lastTab: string;
  rememberWindow: boolean;
  closeAction: "background" | "quit";
  backgroundImage: string | null;
}

export interface Config {
  ui: UiConfig;
  update: { autoCheck: boolean; channel: string };
  [section: string]: unknown;
}

export const mainTabs = [
  { key: "launch", label: "启动" },
  { key: "download", label: "下载" },
  { key: "setting", label: "设置" },
] as const;

export type TabKey = (typeof mainTabs)[number]["key"];

const TAB_KEYS = new Set<string>(mainTabs.map((t) => t.key));

export function isTabKey(v: unknown): v is TabKey {
  return typeof v === "string" && TAB_KEYS.has(v);
}

export function resolveStartTab(startPage: string | null | undefined, lastTab: string | null | undefined): TabKey {
  const pick = startPage === "last" ? lastTab : startPage;
  return isTabKey(pick) ? pick : "launch";
}
