import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { Themed } from "../test/render";
import { MockBridge, appError, fail } from "../test/mockBridge";
import { ToastHost } from "../page/toast";
import { cachedCommand, peekCachedCommand, resetCommandCache } from "../command/cache";
import {
  DownloadProvider,
  downloadTaskStore,
  findModInstallTask,
  useDownloads,
  wasModInstalled,
  type DownloadsApi,
} from "../providers/download";
import { taskSnapshot } from "../test/tasks";
import type { TaskProgress } from "../widgets/TaskSummary";
import { failureNames } from "../widgets/TaskSummary";
import { DownloadDrawer, fabPercent, nextRows } from "./DownloadDrawer";

const snap = taskSnapshot;

let api: DownloadsApi;
function Grab() {
  api = useDownloads();
  return null;
}

function Shell({ children }: { children?: ReactNode }) {
  return (
    <Themed>
      <ToastHost>
        <DownloadProvider>
          <Grab />
          {children}
        </DownloadProvider>
      </ToastHost>
    </Themed>
  );
}

let bridge: MockBridge;
const emit = (t: TaskProgress) => act(() => bridge.emit("download://progress", t));
const held = () => downloadTaskStore.sorted.map((t) => `${t.taskId}:${t.phase}`);

beforeEach(() => {
  downloadTaskStore.reset();
  resetCommandCache();
  bridge = new MockBridge({ install_tasks: [], install_forget: null });
});
afterEach(() => {
  bridge.dispose();
  vi.useRealTimers();
});

describe("task store", () => {
  it.each([
    ["running after cancelled", ["running", "cancelled", "running"], "cancelled", 0],
    ["running after done", ["running", "done", "running"], "done", 1],
    ["running after failed", ["running", "failed", "running"], "failed", 0],
    ["a repeated done", ["running", "done", "done"], "done", 1],
    ["done seen first", ["done"], "done", 0],
  ])("%s: keeps the ended phase and counts each change to done once", (_n, phases, want, count) => {
    for (const phase of phases) downloadTaskStore.accept(snap({ phase: phase as TaskProgress["phase"] }));
    expect(held()).toEqual([`t1:${want}`]);
    expect(downloadTaskStore.doneCount).toBe(count);
  });

  it("keeps mod installs by version id and target, forgetting them when the task runs again", () => {
    const mod = (phase: TaskProgress["phase"], taskId = "m1") => snap({ taskId, versionId: "mod:abc", target: "1.20.1-fabric", phase });
    downloadTaskStore.accept(mod("running"));
    downloadTaskStore.accept(mod("done"));
    expect(wasModInstalled("abc", "1.20.1-fabric")).toBe(true);
    expect(wasModInstalled("abc", "/other")).toBe(false);
    expect(findModInstallTask("abc", "1.20.1-fabric")?.taskId).toBe("m1");
    expect(downloadTaskStore.modDoneCount).toBe(1);
    downloadTaskStore.accept(mod("running", "m2"));
    expect(wasModInstalled("abc", "1.20.1-fabric")).toBe(false);
  });

  it("merges a list without counting, replacing only what does not go back", () => {
    downloadTaskStore.accept(snap({ taskId: "a", phase: "running" }));
    downloadTaskStore.accept(snap({ taskId: "b", phase: "running" }));
    downloadTaskStore.accept(snap({ taskId: "b", phase: "done" }));
    const added = downloadTaskStore.merge([
      snap({ taskId: "a", phase: "done" }),
      snap({ taskId: "b", phase: "running" }),
      snap({ taskId: "c", phase: "failed" }),
    ]);
    expect(added.map((t) => t.taskId)).toEqual(["c"]);
    expect(held().sort()).toEqual(["a:done", "b:done", "c:failed"]);
    expect(downloadTaskStore.doneCount).toBe(1);
  });

  it("orders by start time, newest first", () => {
    downloadTaskStore.accept(snap({ taskId: "old", startedAtMs: 1 }));
    downloadTaskStore.accept(snap({ taskId: "new", startedAtMs: 3 }));
    downloadTaskStore.accept(snap({ taskId: "mid", startedAtMs: 2 }));
    expect(downloadTaskStore.sorted.map((t) => t.taskId)).toEqual(["new", "mid", "old"]);
  });
});

describe("download provider", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] }));

  it("announces a finished task once, drops the caches it changed and forgets it 1,200 ms later", async () => {
    bridge.on("version_list", {}).on("loader_versions", {}).on("resource_targets", []).on("resource_files", {}).on("mod_version_lines", []);
    for (const [c, a] of [["version_list", {}], ["loader_versions", { kind: "fabric", game: "1.12.2" }], ["resource_targets", { source: "modrinth", id: "x" }], ["resource_files", { source: "modrinth", id: "x", versionId: "v" }], ["mod_version_lines", {}]] as const)
      await cachedCommand(c, a);
    render(<Shell />);
    await act(async () => {});
    emit(snap({ phase: "running" }));
    emit(snap({ phase: "done" }));
    emit(snap({ phase: "done" }));
    expect(screen.getAllByText("1.12.2 安装完成")).toHaveLength(1);
    expect(peekCachedCommand("version_list")).toBeUndefined();
    expect(peekCachedCommand("loader_versions", { kind: "fabric", game: "1.12.2" })).toBeUndefined();
    expect(peekCachedCommand("resource_targets", { source: "modrinth", id: "x" })).toBeUndefined();
    expect(peekCachedCommand("resource_files", { source: "modrinth", id: "x", versionId: "v" })).toBeUndefined();
    // Only those four.
    expect(peekCachedCommand("mod_version_lines")).toEqual([]);
    await act(async () => void vi.advanceTimersByTime(1199));
    expect(held()).toEqual(["t1:done"]);
    expect(bridge.callsOf("install_forget")).toHaveLength(0);
    await act(async () => void vi.advanceTimersByTime(1));
    expect(held()).toEqual([]);
    expect(bridge.callsOf("install_forget").map((c) => c.args)).toEqual([{ taskId: "t1" }]);
    // Forgotten: a later snapshot counts as a new task.
    emit(snap({ phase: "running" }));
    expect(held()).toEqual(["t1:running"]);
  });

  it("forgets done tasks found at start after 1,200 ms, but keeps one first seen done from an event", async () => {
    bridge.on("install_tasks", [snap({ taskId: "old", phase: "done" }), snap({ taskId: "bad", phase: "failed", failed: 2 })]);
    render(<Shell />);
    await act(async () => {});
    emit(snap({ taskId: "seen", phase: "done" }));
    expect(screen.queryByText(/安装完成|下载失败/)).toBeNull();
    await act(async () => void vi.advanceTimersByTime(1200));
    expect(held().sort()).toEqual(["bad:failed", "seen:done"]);
    expect(bridge.callsOf("install_forget").map((c) => c.args)).toEqual([{ taskId: "old" }]);
    expect(downloadTaskStore.doneCount).toBe(0);
  });

  it("reports a failed task with its count", async () => {
    render(<Shell />);
    await act(async () => {});
    emit(snap({ title: "Java 17", phase: "running" }));
    emit(snap({ title: "Java 17", phase: "failed", failed: 3 }));
    expect(screen.getByText("Java 17：3 个文件下载失败")).toBeInTheDocument();
  });

  it.each([
    ["the task stops", true, "已取消安装", "cancelled"],
    ["the task had already ended", false, "这个任务已经结束了", "done"],
  ])("cancel when %s", async (_n, answer, toast, phase) => {
    bridge.on("install_cancel", answer);
    render(<Shell />);
    await act(async () => {});
    emit(snap({ phase: "running" }));
    bridge.on("install_tasks", [snap({ phase: "done" })]);
    await act(async () => api.cancel("t1"));
    expect(screen.getByText(toast)).toBeInTheDocument();
    expect(held()).toEqual([`t1:${phase}`]);
    if (answer) {
      expect(downloadTaskStore.sorted[0]).toMatchObject({ message: "已取消，已完成的文件保留", speedBps: 0, etaSeconds: null });
      // The native side's late running snapshot does not bring it back.
      emit(snap({ phase: "running" }));
      expect(held()).toEqual(["t1:cancelled"]);
    }
  });

  it("leaves the store alone when cancel or start fails, and never dismisses a running task", async () => {
    bridge.on("install_cancel", fail(appError("unknown", "取消失败", "x"))).on("install_start", fail(appError("io", "无法开始安装", "满了")));
    render(<Shell />);
    await act(async () => {});
    emit(snap({ phase: "running" }));
    await expect(api.cancel("t1")).rejects.toMatchObject({ title: "取消失败" });
    await expect(api.start("1.20.1")).rejects.toMatchObject({ message: "满了" });
    expect(downloadTaskStore.pendingInstall).toBeNull();
    act(() => api.dismiss("t1"));
    act(() => api.dismiss("unknown"));
    expect(held()).toEqual(["t1:running"]);
    expect(bridge.callsOf("install_forget")).toHaveLength(0);
  });

  it("start sends the loader or null and records the answer", async () => {
    bridge.on("install_start", ({ versionId }: Record<string, unknown>) => snap({ taskId: `s-${String(versionId)}`, versionId: String(versionId) }));
    render(<Shell />);
    await act(async () => {});
    await act(async () => void (await api.start("1.12.2")));
    await act(async () => void (await api.start("1.20.1", { kind: "fabric", version: "0.16.5" })));
    expect(bridge.callsOf("install_start").map((c) => c.args)).toEqual([
      { versionId: "1.12.2", loader: null },
      { versionId: "1.20.1", loader: { kind: "fabric", version: "0.16.5" } },
    ]);
    expect(held().sort()).toEqual(["s-1.12.2:running", "s-1.20.1:running"]);
  });

  it("outside a provider, useDownloads says where it belongs", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Grab />)).toThrow("useDownloads 必须在 <DownloadProvider> 内使用");
  });
});

describe("drawer", () => {
  it.each([
    ["no running task", [snap({ phase: "done" })], 100],
    ["25 % of 400 MB", [snap({ totalBytes: 100e6, doneBytes: 50e6 }), snap({ taskId: "b", totalBytes: 300e6, doneBytes: 50e6 }), snap({ taskId: "c", phase: "failed", totalBytes: 1e9, doneBytes: 0 })], 25],
    ["nothing known yet", [snap({ totalBytes: 0, doneBytes: 0 })], 0],
    ["more done than known", [snap({ totalBytes: 10, doneBytes: 20 })], 100],
  ])("the floating button's percent with %s", (_n, tasks, want) => expect(fabPercent(tasks)).toBe(want));

  it.each([
    [{ failures: ["a.jar", "b.jar", "c.jar"], failed: 5 }, "a.jar、b.jar、c.jar 等 5 个"],
    [{ failures: ["a.jar", "b.jar"], failed: 2 }, "a.jar、b.jar"],
  ])("names failures %j as %s", (t, want) => expect(failureNames(t)).toBe(want));

  it("keeps rows in their first order, marks gone ones leaving and appends new ones", () => {
    const a = snap({ taskId: "a" });
    const b = snap({ taskId: "b" });
    const c = snap({ taskId: "c" });
    let rows = nextRows([], [b, a]);
    rows = nextRows(rows, [c, a]);
    expect(rows.map((r) => `${r.task.taskId}${r.leaving ? "-" : ""}`)).toEqual(["b-", "a", "c"]);
    rows = nextRows(rows, [b, c, a]);
    expect(rows.map((r) => `${r.task.taskId}${r.leaving ? "-" : ""}`)).toEqual(["b", "a", "c"]);
  });

  it("opens from the floating button and shows each task with its actions", async () => {
    // The elapsed time is worked out when the card is drawn: the clock stands still here.
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(1_700_000_000_000);
    bridge.on("install_cancel", true);
    render(<DownloadDrawer />, { wrapper: Shell });
    await act(async () => {});
    expect(screen.queryByRole("button", { name: "下载任务" })).toBeNull();
    emit(snap({ title: "1.12.2", startedAtMs: Date.now() - 65_000 }));
    emit(snap({ taskId: "f", title: "OptiFine", phase: "running", startedAtMs: 1 }));
    emit(snap({ taskId: "f", title: "OptiFine", phase: "failed", failed: 5, failures: ["a.jar", "b.jar", "c.jar"], startedAtMs: 1 }));
    fireEvent.click(await screen.findByRole("button", { name: "下载任务" }));
    const drawer = await screen.findByTestId("download-drawer");
    await waitFor(() => expect(drawer).toBeVisible());
    const running = drawer.querySelector<HTMLElement>('[data-task="t1"]')!;
    expect(within(running).getByText("20%")).toBeInTheDocument();
    expect(within(running).getByText("2.0 KB/s")).toBeInTheDocument();
    expect(within(running).getByText("200 B / 1000 B")).toBeInTheDocument();
    expect(within(running).getByText("2 / 10")).toBeInTheDocument();
    expect(within(running).getByText("约 1 小时")).toBeInTheDocument();
    expect(within(running).getByText("1 分 5 秒")).toBeInTheDocument();
    expect(within(running).queryByRole("button", { name: "删除" })).toBeNull();
    const failed = drawer.querySelector<HTMLElement>('[data-task="f"]')!;
    // The end text and the label of the failed count.
    expect(within(failed).getAllByText("失败")).toHaveLength(2);
    expect(within(failed).getByText("5 个")).toBeInTheDocument();
    expect(within(failed).getByText("a.jar、b.jar、c.jar 等 5 个")).toBeInTheDocument();
    // The floating button hides while the drawer is open.
    await waitFor(() => expect(screen.queryByRole("button", { name: "下载任务" })).toBeNull());

    fireEvent.click(within(running).getByRole("button", { name: "取消" }));
    expect(await within(running).findByText("已取消，已完成的文件保留")).toBeInTheDocument();
    fireEvent.click(within(failed).getByRole("button", { name: "删除" }));
    await waitFor(() => expect(drawer.querySelector('[data-task="f"]')).toBeNull());
    expect(bridge.callsOf("install_forget").map((c) => c.args)).toEqual([{ taskId: "f" }]);
    fireEvent.click(within(running).getByRole("button", { name: "删除" }));
    expect(await within(drawer).findByText("无下载任务")).toBeInTheDocument();
  });
});
