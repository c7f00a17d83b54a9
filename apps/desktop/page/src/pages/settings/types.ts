// The global configuration as "config_get" answers it (the sections this page edits).
import type { UiConfig } from "../../shell/config";

export type Strategy = "auto" | "mirrorFirst" | "officialFirst";
export type ProviderKind = "bmclapi" | "official" | "custom";

export interface LaunchConfig {
  playerName: string;
  memoryMode: "auto" | "custom";
  memoryMb: number;
  windowWidth: number;
  windowHeight: number;
  fullscreen: boolean;
  extraJvmArgs: string;
  extraGameArgs: string;
  language: string;
  preLaunchCommand: string;
  waitCommand: boolean;
  isolation: "all" | "nonReleaseOrModable" | "nonRelease" | "modable" | "off";
  priority: "low" | "normal" | "high";
  highPerfGpu: boolean;
}

export interface SettingsConfig {
  schemaVersion: number;
  mirror: { provider: { kind: ProviderKind; value?: string }; downloadStrategy: Strategy; versionStrategy: Strategy };
  download: {
    concurrency: number;
    speedLimitKbps: number;
    splitEnabled: boolean;
    splitConnections: number;
    splitTotalConnections: number;
    retries: number;
  };
  java: { manualPath: string | null; autoDownload: boolean };
  launch: LaunchConfig;
  ui: UiConfig;
  log: { level: "error" | "warn" | "info" | "debug" | "trace" };
  update: { channel: "stable" | "preview"; autoCheck: boolean; [key: string]: unknown };
}

export interface JavaInstallation {
  path: string;
  version: string;
  major: number;
  managed: boolean;
}

export interface AppInfo {
  name: string;
  version: string;
  targetOs: string;
  targetArch: string;
}
