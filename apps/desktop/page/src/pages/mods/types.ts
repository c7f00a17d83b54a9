// The records of the resource commands as the page reads them.

export type ModSource = "modrinth" | "curseforge";

export interface ResourceHit {
  source: ModSource | string;
  id: string;
  url: string;
  title: string;
  description: string;
  author: string;
  iconUrl: string | null;
  downloads: number;
  updated: string;
  loaders: string[];
}

export interface ResourceSearchPage {
  items: ResourceHit[];
  total: number;
  offset: number;
  hasMore: boolean;
}

export interface ResourceFile {
  fileId: string;
  versionNumber: string;
  filename: string;
  size: number;
  sha1: string | null;
  url: string | null;
  published: string;
  releaseType: "release" | "beta" | "alpha" | string;
  gameVersions: string[];
  loaders: string[];
  dependencyCount: number;
}

export interface ResourceDependency {
  project: ResourceHit;
  relation: "required" | "optional" | "incompatible" | string;
  file: ResourceFile | null;
  installed: boolean;
  reason: string | null;
}

export interface ResourceFileList {
  items: ResourceFile[];
  defaultFileId: string | null;
  dependencies: ResourceDependency[];
  truncated: boolean;
}

export interface VersionLineGroup {
  label: string;
  items: ResourceFile[];
}

export interface VersionLine {
  label: string;
  count: number;
  versions: VersionLineGroup[];
}

export interface VersionLineList {
  lines: VersionLine[];
  total: number;
}

export interface InstallTarget {
  versionId: string;
  gameVersion: string;
  loader: string;
  lastPlayedMs?: number | null;
  installed?: boolean;
}

export interface ResourceProject {
  source: string;
  id: string;
  url: string | null;
  title: string;
  description: string;
  body: string;
  iconUrl: string | null;
  author: string;
  downloads: number | null;
  followers: number | null;
  published: string | null;
  updated: string | null;
  categories: string[];
  loaders: string[];
  clientSide: string | null;
  serverSide: string | null;
  license: string | null;
  gallery: { url: string; title: string | null }[];
  links: { label: string; url: string }[];
}

export const LOADER_NAMES: Record<string, string> = {
  fabric: "Fabric",
  forge: "Forge",
  neoforge: "NeoForge",
  quilt: "Quilt",
};

export const loaderName = (l: string) => LOADER_NAMES[l] ?? l;
