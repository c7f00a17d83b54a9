import { useEffect, useId, useRef, useSyncExternalStore } from "react";

export interface NestedPageEntry {
  token: string;
  title: string;
  onBack: () => void;
}

let entries: NestedPageEntry[] = [];
const listeners = new Set<() => void>();

function notify() {
  for (const l of [...listeners]) l();
}

function put(token: string, title: string, onBack: () => void) {
  const i = entries.findIndex((e) => e.token === token);
  if (i >= 0) {
    if (entries[i].title === title) return;
    entries = entries.map((e, k) => (k === i ? { token, title, onBack } : e));
  } else {
    entries = [...entries, { token, title, onBack }];
  }
  notify();
}

function remove(token: string) {
  if (!entries.some((e) => e.token === token)) return;
  entries = entries.filter((e) => e.token !== token);
  notify();
}

function subscribe(fn: () => void) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

const top = () => entries[entries.length - 1] ?? null;

/** Registers the calling view as a nested page while `title` is a text. */
export function useNestedPage(title: string | null, onBack: () => void): void {
  const token = useId();
  const latest = useRef(onBack);
  latest.current = onBack;
  useEffect(() => {
    if (title === null) {
      remove(token);
      return;
    }
    put(token, title, () => latest.current());
  }, [token, title]);
  useEffect(() => () => remove(token), [token]);
}

export function useNestedPageTop(): NestedPageEntry | null {
  return useSyncExternalStore(subscribe, top, top);
}
