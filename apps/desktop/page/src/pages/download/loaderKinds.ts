import { useSyncExternalStore } from "react";
import { cachedCommand, peekCachedCommand } from "../../command/cache";

export interface LoaderKindView {
  kind: string;
  label: string;
}

const FALLBACK: LoaderKindView[] = [{ kind: "fabric", label: "Fabric" }];

let kinds: LoaderKindView[] = FALLBACK;
const subscribers = new Set<() => void>();

function set(next: LoaderKindView[]) {
  kinds = next;
  for (const s of [...subscribers]) s();
}

/** Takes what the cache already holds, then asks once; a failure keeps the list as it is. */
export function loadLoaderKinds(): Promise<void> {
  const held = peekCachedCommand<LoaderKindView[]>("loader_kinds");
  if (Array.isArray(held) && held.length > 0) set(held);
  return cachedCommand<LoaderKindView[]>("loader_kinds").then(
    (list) => {
      if (Array.isArray(list) && list.length > 0) set(list);
    },
    () => {},
  );
}

/** Back to the page's first value (tests only). */
export function resetLoaderKinds(): void {
  set(FALLBACK);
}

export function useLoaderKinds(): LoaderKindView[] {
  return useSyncExternalStore(
    (fn) => {
      subscribers.add(fn);
      return () => subscribers.delete(fn);
    },
    () => kinds,
  );
}

export function loaderLabel(list: LoaderKindView[], kind: string): string {
  return list.find((k) => k.kind === kind)?.label ?? kind;
}

/** The picture of a loader kind; only NeoForge is spelled differently. */
export const loaderIconKind = (kind: string) => (kind === "neoforge" ? "neoForge" : kind);
