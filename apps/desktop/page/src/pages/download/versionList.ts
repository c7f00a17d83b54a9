// The version list as the native side answers `version_list`.
export interface VersionItem {
  id: string;
  releaseTime: string | null;
  kind: string;
  installed: boolean;
  installedLoaders: string[];
}

export interface VersionGroup {
  key: string;
  label: string;
  latest: boolean;
  items: VersionItem[];
}

export interface VersionListView {
  releases: VersionGroup[];
  snapshots: VersionGroup[];
  old: VersionGroup[];
  fools: VersionGroup[];
  releaseCount: number;
  snapshotCount: number;
  oldCount: number;
  foolCount: number;
}

export type TreeSectionKey = "releases" | "snapshots" | "old" | "fools";

export const TREE_SECTIONS: readonly { key: TreeSectionKey; label: string; count: keyof VersionListView }[] = [
  { key: "releases", label: "正式版", count: "releaseCount" },
  { key: "snapshots", label: "预览版", count: "snapshotCount" },
  { key: "old", label: "远古版", count: "oldCount" },
  { key: "fools", label: "愚人节版", count: "foolCount" },
];

/** Whether any item with this id in any of the four sections is installed. */
export function isInstalledInList(view: VersionListView, id: string | null): boolean {
  if (!id) return false;
  return TREE_SECTIONS.some(({ key }) =>
    (view[key] ?? []).some((g) => g.items.some((item) => item.id === id && item.installed)),
  );
}
