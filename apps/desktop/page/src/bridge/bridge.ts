// The page's only way to the native side. The shell injects `window.__KVR__` (the invoke key) and a
// script message handler with reply named "kvr"; events arrive through `window.__KVR_EVENT__`.

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

/** What carries one call to the native side and answers with its raw reply. */
export interface BridgeTransport {
  post(message: string): Promise<unknown>;
}

type Reply = { ok: unknown } | { error: unknown };

declare global {
  interface Window {
    __KVR__?: { key?: string };
    __KVR_EVENT__?: (event: string, payload: unknown) => void;
    webkit?: { messageHandlers?: Record<string, { postMessage(message: unknown): Promise<unknown> }> };
  }
}

const NO_BRIDGE = "连不上 Kavrel：这个页面要在 Kavrel 的窗口里打开";

function webkitTransport(): BridgeTransport | null {
  const handler = typeof window !== "undefined" ? window.webkit?.messageHandlers?.kvr : undefined;
  if (!handler) return null;
  return { post: (message) => handler.postMessage(message) };
}

let transport: BridgeTransport | null = null;
const listeners = new Map<string, Set<EventHandler>>();

/** Replaces the transport; the mock bridge of the tests uses this. */
export function setBridgeTransport(next: BridgeTransport | null): void {
  transport = next;
}

function currentTransport(): BridgeTransport | null {
  return transport ?? webkitTransport();
}

function readReply(raw: unknown): Reply {
  let value = raw;
  if (typeof raw === "string") {
    try {
      value = JSON.parse(raw);
    } catch {
      return { error: `Kavrel 的回复读不懂：${raw.slice(0, 200)}` };
    }
  }
  if (value !== null && typeof value === "object" && ("ok" in value || "error" in value)) {
    return value as Reply;
  }
  return { error: "Kavrel 的回复格式不对" };
}

/**
 * Calls one native command. Resolves with its result; rejects with its `AppError` object, or with a
 * plain text when the bridge itself refuses the call.
 */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const t = currentTransport();
  if (!t) throw NO_BRIDGE;
  const key = typeof window !== "undefined" ? window.__KVR__?.key ?? "" : "";
  let raw: unknown;
  try {
    raw = await t.post(JSON.stringify({ key, cmd, args }));
  } catch (e) {
    throw e instanceof Error ? e.message : String(e);
  }
  const reply = readReply(raw);
  if ("error" in reply) throw reply.error;
  return reply.ok as T;
}

/** Delivers one event to its handlers; the shell calls this through `window.__KVR_EVENT__`. */
export function dispatchEvent(event: string, payload: unknown): void {
  const set = listeners.get(event);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (e) {
      console.error(`事件处理出错：${event}`, e);
    }
  }
}

/** Subscribes a handler; resolves with the function that ends the subscription. */
export function listen(event: string, handler: EventHandler): Promise<Unlisten> {
  installEventSink();
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  // Wrap so the same handler may be subscribed twice and unsubscribed independently.
  const entry: EventHandler = (payload) => handler(payload);
  set.add(entry);
  let done = false;
  const unlisten = () => {
    if (done) return;
    done = true;
    listeners.get(event)?.delete(entry);
  };
  return Promise.resolve(unlisten);
}

export function installEventSink(): void {
  if (typeof window !== "undefined" && window.__KVR_EVENT__ !== dispatchEvent) {
    window.__KVR_EVENT__ = dispatchEvent;
  }
}

/**
 * Subscribes for the lifetime of a component: the returned cleanup also ends a subscription that is
 * confirmed only after the component went away.
 */
export function subscribe(event: string, handler: EventHandler): () => void {
  let alive = true;
  let release: Unlisten | null = null;
  listen(event, (payload) => {
    if (alive) handler(payload);
  }).then(
    (un) => {
      if (alive) release = un;
      else un();
    },
    () => {},
  );
  return () => {
    alive = false;
    release?.();
  };
}

export type ResizeDirection =
  | "North"
  | "South"
  | "West"
  | "East"
  | "NorthWest"
  | "NorthEast"
  | "SouthWest"
  | "SouthEast";

export const WINDOW_RESIZED_EVENT = "window://resized";

export const windowOps = {
  minimize: () => invoke<null>("plugin:window|minimize"),
  toggleMaximize: () => invoke<null>("plugin:window|toggle_maximize"),
  close: () => invoke<null>("plugin:window|close"),
  isMaximized: () => invoke<boolean>("plugin:window|is_maximized"),
  startDragging: () => invoke<null>("plugin:window|start_dragging"),
  startResizeDragging: (direction: ResizeDirection) =>
    invoke<null>("plugin:window|start_resize_dragging", { direction }),
};

export function openUrl(url: string): Promise<null> {
  return invoke<null>("plugin:opener|open_url", { url });
}
