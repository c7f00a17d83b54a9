import type { ResourceFile, VersionLine } from "./types";

export const FILTER_LOADERS = ["fabric", "forge", "neoforge", "quilt"] as const;

const lists = (f: ResourceFile, loader: string) => f.loaders.some((l) => l.toLowerCase() === loader);

/** "all", then the known loaders that any file of any group lists, in a fixed order. */
export function offeredFilters(lines: VersionLine[]): string[] {
  const seen = new Set<string>();
  for (const line of lines) for (const g of line.versions) for (const f of g.items) for (const l of f.loaders) seen.add(l.toLowerCase());
  return ["all", ...FILTER_LOADERS.filter((l) => seen.has(l))];
}

/** The lines with only the files that list the loader; empty groups and lines are dropped. */
export function filterLines(lines: VersionLine[], filter: string): VersionLine[] {
  if (filter === "all") return lines;
  const out: VersionLine[] = [];
  for (const line of lines) {
    const versions = line.versions
      .map((g) => ({ ...g, items: g.items.filter((f) => lists(f, filter)) }))
      .filter((g) => g.items.length > 0);
    if (versions.length > 0) out.push({ ...line, versions, count: versions.reduce((n, g) => n + g.items.length, 0) });
  }
  return out;
}

export function findFile(lines: VersionLine[] | null, fileId: string | null): ResourceFile | undefined {
  if (!lines || !fileId) return undefined;
  for (const line of lines) for (const g of line.versions) for (const f of g.items) if (f.fileId === fileId) return f;
  return undefined;
}

export const fileListsLoader = (f: ResourceFile | undefined, filter: string) => filter === "all" || (!!f && lists(f, filter));
