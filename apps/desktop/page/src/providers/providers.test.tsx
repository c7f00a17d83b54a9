import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, screen } from "@testing-library/react";
import { Themed } from "../test/render";
import { MockBridge } from "../test/mockBridge";
import { ToastHost } from "../page/toast";
import { cachedCommand, peekCachedCommand, resetCommandCache } from "../command/cache";
import type { TaskProgress } from "../widgets/TaskSummary";
import { DownloadProvider, downloadTaskStore, useDownloadTasks } from "./download";
import { nextLaunchStatus, type LaunchStatus } from "./launch";

const st = (sessionId: string, phase: LaunchStatus["phase"]) => ({ sessionId, versionId: "1.20.1", phase }) as LaunchStatus;

describe("launch status", () => {
  it.each([
    [null, st("a", "preparing"), "a:preparing"],
    [st("a", "exited"), st("a", "running"), "a:exited"],
    [st("a", "failed"), st("a", "preparing"), "a:failed"],
    [st("a", "running"), st("a", "exited"), "a:exited"],
    [st("a", "exited"), st("b", "preparing"), "b:preparing"],
  ])("held %j + %j → %s", (held, incoming, want) => {
    const s = nextLaunchStatus(held, incoming);
    expect(`${s.sessionId}:${s.phase}`).toBe(want);
  });
});

const snap = (phase: TaskProgress["phase"], over: Partial<TaskProgress> = {}): TaskProgress => ({
  taskId: "t1",
  versionId: "1.20.1",
  title: "1.20.1",
  target: null,
  phase,
  totalFiles: 1,
  finishedFiles: 0,
  totalBytes: 1,
  doneBytes: 0,
  fraction: 0,
  speedBps: 0,
  etaSeconds: null,
  failed: 0,
  failures: [],
  message: null,
  startedAtMs: 1,
  ...over,
});

function Tasks() {
  const tasks = useDownloadTasks();
  return <div data-testid="tasks">{tasks.map((t) => `${t.taskId}:${t.phase}`).join(",")}</div>;
}

describe("DownloadProvider", () => {
  let bridge: MockBridge;
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] });
    downloadTaskStore.reset();
    resetCommandCache();
    bridge = new MockBridge({ install_tasks: [], install_forget: null, version_list: { releases: [] } });
  });
  afterEach(() => {
    bridge.dispose();
    vi.useRealTimers();
  });

  it("turns a done task into a toast and a dropped cache, forgets it later, and drops stale snapshots", async () => {
    await cachedCommand("version_list");
    render(
      <Themed>
        <ToastHost>
          <DownloadProvider>
            <Tasks />
          </DownloadProvider>
        </ToastHost>
      </Themed>,
    );
    await act(async () => {});
    act(() => bridge.emit("download://progress", snap("running")));
    act(() => bridge.emit("download://progress", snap("done")));
    act(() => bridge.emit("download://progress", snap("running")));
    expect(screen.getByTestId("tasks")).toHaveTextContent("t1:done");
    expect(screen.getByText("1.20.1 安装完成")).toBeInTheDocument();
    expect(peekCachedCommand("version_list")).toBeUndefined();
    await act(async () => void vi.advanceTimersByTime(1200));
    expect(screen.getByTestId("tasks")).toHaveTextContent("");
    expect(bridge.callsOf("install_forget")).toEqual([{ cmd: "install_forget", args: { taskId: "t1" } }]);

    act(() => bridge.emit("download://progress", snap("running", { taskId: "t2", title: "Java", failed: 2 })));
    act(() => bridge.emit("download://progress", snap("failed", { taskId: "t2", title: "Java", failed: 2 })));
    expect(screen.getByText("Java：2 个文件下载失败")).toBeInTheDocument();
  });
});
