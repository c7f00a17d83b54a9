import { createContext, useContext, useEffect, useMemo, useRef, useSyncExternalStore, type ReactNode } from "react";
import { invoke, subscribe } from "../bridge/bridge";
import { invalidateCommandCache } from "../command/cache";
import { useToast } from "../page/toast";
import type { TaskPhase, TaskProgress } from "../widgets/TaskSummary";

export interface LoaderRef {
  kind: string;
  version: string;
}

const rank = (p: TaskPhase) => (p === "running" ? 0 : 1);

/** The page's picture of the download and install tasks; one per page load. */
class DownloadTaskStore {
  tasks = new Map<string, TaskProgress>();
  lastPhases = new Map<string, TaskPhase>();
  installedMods = new Set<string>();
  doneCount = 0;
  modDoneCount = 0;
  pendingInstall: string | null = null;
  sorted: TaskProgress[] = [];
  private subscribers = new Set<() => void>();

  subscribe = (fn: () => void) => {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  };

  private changed() {
    this.sorted = [...this.tasks.values()].sort((a, b) => b.startedAtMs - a.startedAtMs);
    for (const s of [...this.subscribers]) s();
  }

  /**
   * Accepts a snapshot unless it goes back from an ended phase (`running` after `done` is stale);
   * tells whether it was taken and whether the task's phase changed.
   */
  accept(t: TaskProgress): { accepted: boolean; phaseChanged: boolean } {
    const last = this.lastPhases.get(t.taskId);
    if (last !== undefined && rank(t.phase) < rank(last)) return { accepted: false, phaseChanged: false };
    this.lastPhases.set(t.taskId, t.phase);
    const held = this.tasks.get(t.taskId);
    if (held && rank(t.phase) < rank(held.phase)) return { accepted: false, phaseChanged: false };
    this.tasks.set(t.taskId, t);
    const phaseChanged = last !== undefined && last !== t.phase;
    if (t.versionId.startsWith("mod:") && t.target != null) {
      const key = `${t.versionId}@${t.target}`;
      if (t.phase === "running") this.installedMods.delete(key);
      else if (phaseChanged && t.phase === "done") this.installedMods.add(key);
    }
    if (phaseChanged && t.phase === "done") {
      this.doneCount++;
      if (t.versionId.startsWith("mod:")) this.modDoneCount++;
    }
    this.changed();
    return { accepted: true, phaseChanged };
  }

  /** Takes the list `install_tasks` answers; counts nothing and gives back the tasks it added. */
  merge(list: TaskProgress[]): TaskProgress[] {
    const added: TaskProgress[] = [];
    let touched = false;
    for (const t of list) {
      this.lastPhases.set(t.taskId, t.phase);
      const held = this.tasks.get(t.taskId);
      if (!held) {
        this.tasks.set(t.taskId, t);
        added.push(t);
        touched = true;
      } else if (rank(t.phase) >= rank(held.phase)) {
        this.tasks.set(t.taskId, t);
        touched = true;
      }
    }
    if (touched) this.changed();
    return added;
  }

  /** Shows a running task as cancelled at once, after the native side agreed to stop it. */
  markCancelled(taskId: string, message: string) {
    const held = this.tasks.get(taskId);
    if (!held || held.phase !== "running") return;
    this.lastPhases.set(taskId, "cancelled");
    this.tasks.set(taskId, { ...held, phase: "cancelled", speedBps: 0, etaSeconds: null, message });
    this.changed();
  }

  remove(taskId: string) {
    if (!this.tasks.delete(taskId)) return;
    this.lastPhases.delete(taskId);
    this.changed();
  }

  setPending(v: string | null) {
    this.pendingInstall = v;
    this.changed();
  }

  reset() {
    this.tasks.clear();
    this.lastPhases.clear();
    this.installedMods.clear();
    this.doneCount = 0;
    this.modDoneCount = 0;
    this.pendingInstall = null;
    this.changed();
  }
}

export const downloadTaskStore = new DownloadTaskStore();

function useStore<T>(pick: () => T): T {
  return useSyncExternalStore(downloadTaskStore.subscribe, pick, pick);
}

export const useDownloadTasks = () => useStore(() => downloadTaskStore.sorted);
export const useTaskByVersion = (key: string | null | undefined) =>
  useStore(() => (key ? downloadTaskStore.sorted.find((t) => t.versionId === key) : undefined));
export function findModInstallTask(fileId: string | null | undefined, target: string | null | undefined) {
  if (!fileId || !target) return undefined;
  return downloadTaskStore.sorted.find((t) => t.versionId === `mod:${fileId}` && (t.target ?? null) === target);
}
export const useModInstallTask = (fileId: string | null | undefined, target: string | null | undefined) =>
  useStore(() => findModInstallTask(fileId, target));
export const wasModInstalled = (fileId: string | null | undefined, target: string | null | undefined) =>
  !!fileId && !!target && downloadTaskStore.installedMods.has(`mod:${fileId}@${target}`);
export const useInstallDoneCount = () => useStore(() => downloadTaskStore.doneCount);
export const useModInstallDoneCount = () => useStore(() => downloadTaskStore.modDoneCount);
export const usePendingInstall = () => useStore(() => downloadTaskStore.pendingInstall);

export interface DownloadsApi {
  start(versionId: string, loader?: LoaderRef): Promise<TaskProgress>;
  cancel(taskId: string): Promise<void>;
  dismiss(taskId: string): void;
}

const DownloadsContext = createContext<DownloadsApi | null>(null);

export function useDownloads(): DownloadsApi {
  const v = useContext(DownloadsContext);
  if (!v) throw new Error("useDownloads 必须在 <DownloadProvider> 内使用");
  return v;
}

export const DISMISS_DONE_AFTER_MS = 1200;
const DONE_INVALIDATES = ["version_list", "loader_versions", "resource_targets", "resource_files"];

export function DownloadProvider({ children }: { children?: ReactNode }) {
  const toast = useToast();
  const toastRef = useRef(toast);
  toastRef.current = toast;
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  const inner = useMemo(() => {
    const dismiss = (taskId: string) => {
      const t = downloadTaskStore.tasks.get(taskId);
      if (!t || t.phase === "running") return;
      downloadTaskStore.remove(taskId);
      invoke("install_forget", { taskId }).catch(() => {});
    };
    const later = (fn: () => void) => {
      const timer = setTimeout(() => {
        timers.current.delete(timer);
        fn();
      }, DISMISS_DONE_AFTER_MS);
      timers.current.add(timer);
    };
    const refresh = async () => {
      let list: TaskProgress[];
      try {
        list = await invoke<TaskProgress[]>("install_tasks");
      } catch {
        return;
      }
      if (!Array.isArray(list)) return;
      for (const t of downloadTaskStore.merge(list)) if (t.phase === "done") later(() => dismiss(t.taskId));
    };
    const api: DownloadsApi = {
      dismiss,
      start: async (versionId: string, loader?: LoaderRef) => {
        downloadTaskStore.setPending(versionId);
        try {
          const task = await invoke<TaskProgress>("install_start", { versionId, loader: loader ?? null });
          downloadTaskStore.accept(task);
          return task;
        } finally {
          downloadTaskStore.setPending(null);
        }
      },
      cancel: async (taskId: string) => {
        const stopped = await invoke<boolean>("install_cancel", { taskId });
        if (stopped) {
          downloadTaskStore.markCancelled(taskId, "已取消，已完成的文件保留");
          toastRef.current("已取消安装", "info");
        } else {
          await refresh();
          toastRef.current("这个任务已经结束了", "info");
        }
      },
    };
    return { api, refresh, later };
  }, []);

  useEffect(() => {
    const release = subscribe("download://progress", (payload) => {
      const t = payload as TaskProgress;
      if (!t || typeof t !== "object" || typeof t.taskId !== "string") return;
      const r = downloadTaskStore.accept(t);
      if (!r.accepted || !r.phaseChanged) return;
      const name = t.title || t.versionId;
      if (t.phase === "done") {
        for (const c of DONE_INVALIDATES) invalidateCommandCache(c);
        toastRef.current(`${name} 安装完成`, "success");
        inner.later(() => inner.api.dismiss(t.taskId));
      } else if (t.phase === "failed") {
        toastRef.current(`${name}：${t.failed} 个文件下载失败`, "error");
      }
    });
    void inner.refresh();
    const pendingTimers = timers.current;
    return () => {
      release();
      for (const t of pendingTimers) clearTimeout(t);
      pendingTimers.clear();
    };
  }, [inner]);

  return <DownloadsContext.Provider value={inner.api}>{children}</DownloadsContext.Provider>;
}
