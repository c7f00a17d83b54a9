import { invoke } from "../bridge/bridge";

export const DEFAULT_CACHE_TTL_MS = 300_000;

type Args = Record<string, unknown>;

const store = new Map<string, { data: unknown; at: number }>();
const inFlight = new Map<string, Promise<unknown>>();

/** Command name, "::", and the arguments' JSON with top-level keys sorted. */
export function commandCacheKey(command: string, args: Args = {}): string {
  const sorted: Args = {};
  for (const k of Object.keys(args).sort()) sorted[k] = args[k];
  return `${command}::${JSON.stringify(sorted)}`;
}

export interface CachedCommandOptions {
  force?: boolean;
  ttlMs?: number;
}

export function cachedCommand<T = unknown>(
  command: string,
  args: Args = {},
  options: CachedCommandOptions = {},
): Promise<T> {
  const force = options.force ?? false;
  const ttlMs = options.ttlMs ?? DEFAULT_CACHE_TTL_MS;
  const key = commandCacheKey(command, args);
  if (!force) {
    const hit = store.get(key);
    if (hit && Date.now() - hit.at < ttlMs) return Promise.resolve(hit.data as T);
  }
  // A forced call joins a pending one rather than starting a second native call.
  const pending = inFlight.get(key);
  if (pending) return pending as Promise<T>;
  const call = invoke<T>(command, { ...args, force }).then(
    (data) => {
      store.set(key, { data, at: Date.now() });
      inFlight.delete(key);
      return data;
    },
    (err) => {
      inFlight.delete(key);
      throw err;
    },
  );
  inFlight.set(key, call);
  return call;
}

/** The stored result whatever its age; never calls the native side. */
export function peekCachedCommand<T = unknown>(command: string, args: Args = {}): T | undefined {
  return store.get(commandCacheKey(command, args))?.data as T | undefined;
}

/** Drops every stored result of exactly this command; calls in flight still store theirs. */
export function invalidateCommandCache(command: string): void {
  const prefix = `${command}::`;
  for (const key of [...store.keys()]) if (key.startsWith(prefix)) store.delete(key);
}

/** Empties the cache as a page reload would. */
export function resetCommandCache(): void {
  store.clear();
  inFlight.clear();
}
