import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { invoke, subscribe } from "../bridge/bridge";
import { useToast } from "../page/toast";

export type LaunchPhase = "preparing" | "running" | "exited" | "failed" | "cancelled";

export interface LaunchStatus {
  sessionId: string;
  versionId: string;
  phase: LaunchPhase;
  message: string;
  exitCode: number | null;
  durationMs: number;
  javaPath: string | null;
  javaMajor: number | null;
}

export interface LaunchLog {
  sessionId: string;
  stream: "stdout" | "stderr";
  text: string;
}

export interface LaunchApi {
  status: LaunchStatus | null;
  logs: LaunchLog[];
  starting: string | null;
  running: boolean;
  start(versionId: string): Promise<LaunchStatus>;
  stop(): void;
  clearLogs(): void;
}

export const MAX_LOG_LINES = 3000;

/** The launch column's two buttons; the update dialog and the settings page use it too. */
export const launchButtonStyle = { py: 1.1, fontSize: 13.5, fontWeight: 600, flexShrink: 0 } as const;
export const LOG_FLUSH_MS = 120;

const ENDED = new Set<LaunchPhase>(["exited", "failed", "cancelled"]);

/** A late `preparing`/`running` never revives an ended session; another session always replaces. */
export function nextLaunchStatus(held: LaunchStatus | null, incoming: LaunchStatus): LaunchStatus {
  if (held && held.sessionId === incoming.sessionId && ENDED.has(held.phase) && !ENDED.has(incoming.phase)) return held;
  return incoming;
}

const LaunchContext = createContext<LaunchApi | null>(null);

export function useLaunch(): LaunchApi {
  const v = useContext(LaunchContext);
  if (!v) throw new Error("useLaunch 必须在 LaunchProvider 内使用");
  return v;
}

export function LaunchProvider({ children }: { children?: ReactNode }) {
  const toast = useToast();
  const [status, setStatus] = useState<LaunchStatus | null>(null);
  const [logs, setLogs] = useState<LaunchLog[]>([]);
  const [starting, setStarting] = useState<string | null>(null);
  const pending = useRef<LaunchLog[]>([]);
  const lastToastKey = useRef("");
  const toastRef = useRef(toast);
  toastRef.current = toast;

  useEffect(() => {
    let alive = true;
    const release = subscribe("launch://event", (payload) => {
      const ev = payload as { kind?: string } & Record<string, unknown>;
      if (!ev || typeof ev !== "object") return;
      if (ev.kind === "log") {
        pending.current.push(ev as unknown as LaunchLog);
        return;
      }
      const s = ev as unknown as LaunchStatus;
      setStatus((held) => nextLaunchStatus(held, s));
      const key = `${s.sessionId}:${s.phase}`;
      if (key !== lastToastKey.current) {
        lastToastKey.current = key;
        if (s.phase === "failed") toastRef.current(`${s.versionId}：${s.message}`, "error");
        else if (s.phase === "exited") toastRef.current(s.message, "success");
        else if (s.phase === "cancelled") toastRef.current("游戏已关闭", "info");
      }
    });
    invoke<LaunchStatus[]>("launch_sessions").then(
      (list) => {
        if (alive && Array.isArray(list) && list.length > 0) setStatus(list[0]);
      },
      () => {},
    );
    const flush = setInterval(() => {
      if (pending.current.length === 0) return;
      const lines = pending.current;
      pending.current = [];
      setLogs((old) => [...old, ...lines].slice(-MAX_LOG_LINES));
    }, LOG_FLUSH_MS);
    return () => {
      alive = false;
      release();
      clearInterval(flush);
    };
  }, []);

  const start = useCallback(async (versionId: string) => {
    setStarting(versionId);
    setLogs([]);
    pending.current = [];
    try {
      const s = await invoke<LaunchStatus>("launch_start", { versionId });
      setStatus(s);
      return s;
    } finally {
      setStarting(null);
    }
  }, []);

  const statusRef = useRef(status);
  statusRef.current = status;
  const stop = useCallback(() => {
    const s = statusRef.current;
    if (!s) return;
    invoke("launch_stop", { target: s.sessionId || s.versionId }).catch(() => {});
  }, []);

  const clearLogs = useCallback(() => {
    setLogs([]);
    pending.current = [];
  }, []);

  const running = status?.phase === "running" || status?.phase === "preparing";
  const value = useMemo(
    () => ({ status, logs, starting, running, start, stop, clearLogs }),
    [status, logs, starting, running, start, stop, clearLogs],
  );
  return <LaunchContext.Provider value={value}>{children}</LaunchContext.Provider>;
}
