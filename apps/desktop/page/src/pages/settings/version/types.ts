// The records of one installed version, as the version commands answer them.
import type { VersionFolder } from "../../../widgets/versionFolders";

export interface InstalledVersion {
  id: string;
  valid: boolean;
  error?: string | null;
  description?: string | null;
  modable: boolean;
  texturePacks: boolean;
  hasLogs: boolean;
}

// What "version_isolation" answers; the labels are read when present.
export interface IsolationView {
  versionId: string;
  enabled: boolean;
  source?: "user" | "policy" | string;
  sourceLabel?: string;
  gameDir: string;
  gameDirLabel: string;
  policy?: string;
  policyLabel?: string;
}

export interface LaunchValues {
  memoryMode: "auto" | "custom" | null;
  memoryMb: number | null;
  javaPath: string | null;
  jvmArgs: string | null;
  gameArgs: string | null;
  windowWidth: number | null;
  windowHeight: number | null;
  fullscreen: boolean | null;
  language: string | null;
  preLaunchCommand: string | null;
  waitCommand: boolean | null;
}

export interface GlobalValues {
  memoryMode: "auto" | "custom";
  memoryMb: number;
  javaPath: string | null;
  jvmArgs: string;
  gameArgs: string;
  windowWidth: number;
  windowHeight: number;
  fullscreen: boolean;
  language: string;
  preLaunchCommand: string;
  waitCommand: boolean;
}

export interface VersionSettingsView {
  versionId: string;
  overrides: LaunchValues;
  effective: unknown;
  global: GlobalValues;
}

export interface VersionStats {
  sizeBytes: number;
  mods: number;
  saves: number;
  screenshots: number;
  resourcepacks: number;
  lastPlayedMs: number | null;
  gameDir: string;
}

export type { VersionFolder };
