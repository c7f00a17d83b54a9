// The records the launch page reads from the native side, with only the fields it uses.
import type { VersionFolder } from "../../widgets/versionFolders";

export interface InstalledVersion {
  id: string;
  versionType: string;
  kind: string;
  icon: string | null;
  favorite: boolean;
  launchable: boolean;
  valid: boolean;
  error: string | null;
  description: string | null;
  inheritsFrom: string | null;
  javaMajor: number | null;
  modifiedMs: number;
  modable: boolean;
  texturePacks: boolean;
  hasLogs: boolean;
}

export interface IsolationView {
  versionId: string;
  enabled: boolean;
  gameDir: string;
  gameDirLabel: string;
}

export interface VersionStats {
  sizeBytes: number;
  lastPlayedMs: number | null;
}

export interface JavaComponentView {
  name: string;
  label: string;
}

export type { VersionFolder };
