import type { TaskProgress } from "../widgets/TaskSummary";

/** A running task of 1.12.2 a fifth done; `over` replaces any field. */
export const taskSnapshot = (over: Partial<TaskProgress> = {}): TaskProgress => ({
  taskId: "t1",
  versionId: "1.12.2",
  title: "1.12.2",
  target: null,
  phase: "running",
  totalFiles: 10,
  finishedFiles: 2,
  totalBytes: 1000,
  doneBytes: 200,
  fraction: 0.2,
  speedBps: 2048,
  etaSeconds: 3600,
  failed: 0,
  failures: [],
  message: null,
  startedAtMs: Date.now(),
  ...over,
});
