import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { Themed } from "../../test/render";
import { MockBridge, appError, fail } from "../../test/mockBridge";
import { ToastHost } from "../../page/toast";
import { useNestedPageTop } from "../../page/nested";
import { cachedCommand, peekCachedCommand, resetCommandCache } from "../../command/cache";
import { DownloadProvider, downloadTaskStore } from "../../providers/download";
import { LaunchProvider, MAX_LOG_LINES, useLaunch, type LaunchLog, type LaunchStatus } from "../../providers/launch";
import type { TaskProgress } from "../../widgets/TaskSummary";
import type { AccountView } from "../accounts/types";
import { testAccount as account } from "../accounts/testing/accounts";
import { launchButtonState } from "./AccountColumn";
import { formatElapsed, formatModifiedTime } from "./format";
import { GameLogDialog } from "./GameLogDialog";
import { iconPlacement, makeVersionIconDataUrl } from "./iconDataUrl";
import { LaunchPage } from "./LaunchPage";
import { LaunchStatusPanel, dismissedLaunchSessions } from "./LaunchStatusPanel";
import { LAUNCH_LAYOUT_KEY, LOGIN_LAYOUT_KEY, readLaunchLayout, readLoginPreview } from "./layout";
import { isErrorLogLine } from "./logLines";
import type { InstalledVersion } from "./types";

const ver = (id: string, over: Partial<InstalledVersion> = {}): InstalledVersion => ({
  id,
  versionType: "release",
  kind: "vanilla",
  icon: null,
  favorite: false,
  launchable: true,
  valid: true,
  error: null,
  description: null,
  inheritsFrom: null,
  javaMajor: 17,
  modifiedMs: 0,
  modable: false,
  texturePacks: false,
  hasLogs: false,
  ...over,
});


const status = (sessionId: string, versionId: string, phase: LaunchStatus["phase"], over: Partial<LaunchStatus> = {}): LaunchStatus => ({
  sessionId,
  versionId,
  phase,
  message: phase === "failed" ? "启动失败：找不到 Java" : phase === "exited" ? "游戏已正常退出" : "",
  exitCode: null,
  durationMs: 0,
  javaPath: null,
  javaMajor: null,
  ...over,
});

const statusEvent = (s: LaunchStatus) => ({ kind: "status", ...s });
const logEvent = (text: string, stream: LaunchLog["stream"] = "stdout") => ({ kind: "log", sessionId: "s1", stream, text });

describe("pure launch helpers", () => {
  it.each([
    [null, 0.4, 0.5],
    ["not json", 0.4, 0.5],
    ['{"sidebar":5,"detail":"wide"}', 0.7, 0.5],
    ['{"sidebar":0.01,"detail":0.3}', 0.22, 0.3],
    ['{"sidebar":null,"detail":0.99}', 0.4, 0.85],
    ["[0.3]", 0.4, 0.5],
  ])("stored launch layout %j reads as %s / %s", (text, sidebar, detail) => {
    localStorage.clear();
    if (text !== null) localStorage.setItem(LAUNCH_LAYOUT_KEY, text);
    expect(readLaunchLayout()).toEqual({ sidebar, detail });
  });

  it.each([
    [null, 0.5],
    ["{", 0.5],
    ['{"preview":0.05}', 0.12],
    ['{"preview":0.95}', 0.88],
    ['{"preview":"0.3"}', 0.5],
    ['{"preview":0.3}', 0.3],
  ])("stored login layout %j reads as %s", (text, preview) => {
    localStorage.clear();
    if (text !== null) localStorage.setItem(LOGIN_LAYOUT_KEY, text);
    expect(readLoginPreview()).toBe(preview);
  });

  it.each([
    [0, "0 秒"],
    [59_999, "59 秒"],
    [60_000, "1 分 0 秒"],
    [75 * 60_000, "75 分 0 秒"],
    [-5, "0 秒"],
  ])("formatElapsed(%s) = %s", (ms, text) => expect(formatElapsed(ms)).toBe(text));

  it("formatModifiedTime pads every field and has a dash for no time", () => {
    expect(formatModifiedTime(new Date(2026, 2, 7, 9, 5).getTime())).toBe("03-07 09:05");
    expect(formatModifiedTime(0)).toBe("—");
    expect(formatModifiedTime(null)).toBe("—");
  });

  it.each([
    ["stderr", "anything at all", true],
    ["stdout", "java.lang.IllegalStateException: boom", true],
    ["stdout", "[main/ERROR]: broken", true],
    ["stdout", "FATAL crash", true],
    ["stdout", "Caused by: x", true],
    ["stdout", "an error happened", false],
    ["stdout", "exception in lower case", false],
    ["stdout", "", false],
  ] as const)("%s line %j is an error line: %s", (stream, text, want) => {
    expect(isErrorLogLine({ sessionId: "s", stream, text })).toBe(want);
  });

  it.each([
    [16, 16, { x: 0, y: 0, width: 128, height: 128 }],
    [300, 150, { x: 0, y: 32, width: 128, height: 64 }],
    [150, 300, { x: 32, y: 0, width: 64, height: 128 }],
    [5000, 1, { x: 0, y: 63.5, width: 128, height: 1 }],
  ])("an icon of %s × %s is drawn at %j", (w, h, want) => expect(iconPlacement(w, h)).toEqual(want));

  const A = { id: "A", launchable: true };
  const B = { id: "B", launchable: true };
  const idle = { running: false, starting: null, status: null };
  const runningA = { running: true, starting: null, status: { versionId: "A" } };
  it.each([
    ["nothing running", B, true, idle, "启动游戏", false, false],
    ["no version", null, true, idle, "启动游戏", true, false],
    ["not launchable", { id: "B", launchable: false }, true, idle, "启动游戏", true, false],
    ["no account", B, false, idle, "启动游戏", true, false],
    ["A runs, button of A", A, true, runningA, "结束游戏", false, true],
    ["A runs, button of B", B, true, runningA, "启动游戏", true, false],
    ["B starting", B, true, { running: false, starting: "B", status: null }, "正在准备…", true, false],
    ["A ended", A, true, { running: false, starting: null, status: { versionId: "A" } }, "启动游戏", false, false],
  ])("launch button: %s", (_, version, hasAccount, launch, label, disabled, stops) => {
    expect(launchButtonState(version, hasAccount, launch)).toEqual({ label, disabled, stops });
  });
});

describe("makeVersionIconDataUrl", () => {
  afterEach(() => vi.restoreAllMocks());

  function stubImage(width: number, height: number) {
    const close = vi.fn();
    vi.stubGlobal("createImageBitmap", vi.fn(async () => ({ width, height, close })));
    return close;
  }

  it("draws the picture centred on a transparent 128 × 128 canvas and releases it", async () => {
    const close = stubImage(300, 150);
    const ctx = { clearRect: vi.fn(), drawImage: vi.fn() };
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(ctx as unknown as CanvasRenderingContext2D);
    vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockReturnValue("data:image/png;base64,AAAA");
    await expect(makeVersionIconDataUrl(new Blob(["x"]))).resolves.toBe("data:image/png;base64,AAAA");
    expect(ctx.clearRect).toHaveBeenCalledWith(0, 0, 128, 128);
    expect(ctx.drawImage).toHaveBeenCalledWith(expect.anything(), 0, 32, 128, 64);
    expect(close).toHaveBeenCalled();
  });

  it("fails with 拿不到画布 without a drawing context, still releasing the image", async () => {
    const close = stubImage(16, 16);
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
    await expect(makeVersionIconDataUrl(new Blob(["x"]))).rejects.toThrow("拿不到画布");
    expect(close).toHaveBeenCalled();
  });
});

function LogProbe() {
  const { logs } = useLaunch();
  return <div data-testid="logs" data-count={logs.length} data-first={logs[0]?.text ?? ""} data-last={logs.at(-1)?.text ?? ""} />;
}

describe("LaunchProvider", () => {
  let bridge: MockBridge;
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    bridge = new MockBridge({ launch_sessions: [] });
  });
  afterEach(() => {
    bridge.dispose();
    vi.useRealTimers();
  });

  const mount = () =>
    render(
      <Themed>
        <ToastHost>
          <LaunchProvider>
            <LogProbe />
          </LaunchProvider>
        </ToastHost>
      </Themed>,
    );

  it("moves 3,500 lines of one flush into the log at once, keeping the newest 3,000", async () => {
    mount();
    await act(async () => {});
    act(() => {
      for (let i = 0; i < 3500; i++) bridge.emit("launch://event", logEvent(`line ${i}`));
    });
    const probe = screen.getByTestId("logs");
    expect(probe).toHaveAttribute("data-count", "0");
    act(() => void vi.advanceTimersByTime(120));
    expect(probe).toHaveAttribute("data-count", String(MAX_LOG_LINES));
    expect(probe).toHaveAttribute("data-first", "line 500");
    expect(probe).toHaveAttribute("data-last", "line 3499");
    act(() => bridge.emit("launch://event", logEvent("one more")));
    act(() => void vi.advanceTimersByTime(120));
    expect(probe).toHaveAttribute("data-first", "line 501");
    expect(probe).toHaveAttribute("data-last", "one more");
  });

  it("toasts once per session and phase: a repeated failure once, another session's again", async () => {
    mount();
    await act(async () => {});
    const failed = (sid: string) => bridge.emit("launch://event", statusEvent(status(sid, "1.20.1", "failed")));
    act(() => failed("A"));
    act(() => failed("A"));
    expect(screen.getAllByText("1.20.1：启动失败：找不到 Java")).toHaveLength(1);
    act(() => failed("B"));
    expect(screen.getAllByText("1.20.1：启动失败：找不到 Java")).toHaveLength(2);
    act(() => bridge.emit("launch://event", statusEvent(status("C", "1.20.1", "running"))));
    act(() => bridge.emit("launch://event", statusEvent(status("C", "1.20.1", "exited"))));
    expect(screen.getByText("游戏已正常退出")).toBeInTheDocument();
    act(() => bridge.emit("launch://event", statusEvent(status("D", "1.20.1", "cancelled"))));
    expect(screen.getByText("游戏已关闭")).toBeInTheDocument();
  });
});

describe("GameLogDialog", () => {
  it("counts lines and error lines and shows the game's markup as text", () => {
    const lines: LaunchLog[] = [
      { sessionId: "s", stream: "stdout", text: "<img src=x onerror=alert(1)><b>bold</b>" },
      { sessionId: "s", stream: "stderr", text: "warning on stderr" },
      { sessionId: "s", stream: "stdout", text: "" },
      { sessionId: "s", stream: "stdout", text: "java.lang.RuntimeException" },
    ];
    render(
      <Themed>
        <GameLogDialog open onClose={() => {}} lines={lines} onClear={() => {}} />
      </Themed>,
    );
    const log = screen.getByTestId("game-log");
    expect(screen.getByTestId("log-count")).toHaveTextContent("4 行");
    expect(screen.getByTestId("log-errors")).toHaveTextContent("2 个错误");
    expect(log.querySelector("img, b")).toBeNull();
    expect(within(log).getByText("<img src=x onerror=alert(1)><b>bold</b>")).toBeInTheDocument();
    expect(log.querySelectorAll("[data-error]")).toHaveLength(2);
    expect(log.children[2].textContent).toBe("\u00a0");
  });

  it("shows the hint without lines and no error count", () => {
    const onClear = vi.fn();
    render(
      <Themed>
        <GameLogDialog open onClose={() => {}} lines={[]} onClear={onClear} />
      </Themed>,
    );
    expect(screen.getByText("启动游戏后，日志会实时出现在这里。")).toBeInTheDocument();
    expect(screen.queryByTestId("log-errors")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "清空" }));
    expect(onClear).toHaveBeenCalled();
  });
});

describe("LaunchStatusPanel", () => {
  beforeEach(() => {
    dismissedLaunchSessions.clear();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
  });
  afterEach(() => vi.useRealTimers());

  const panel = (s: LaunchStatus | null, starting = false) => (
    <Themed>
      <LaunchStatusPanel status={s} starting={starting} />
    </Themed>
  );

  it("counts the running time on from the status's duration", () => {
    render(panel(status("s1", "A", "running", { durationMs: 59_000, javaPath: "/jdk/bin/java", javaMajor: 17 })));
    expect(screen.getByText("已运行 59 秒")).toBeInTheDocument();
    expect(screen.getByText("Java 17 · /jdk/bin/java")).toBeInTheDocument();
    act(() => void vi.advanceTimersByTime(1000));
    expect(screen.getByText("已运行 1 分 0 秒")).toBeInTheDocument();
  });

  it("shows 正在启动 while starting without a status, and the failure text until replaced", () => {
    const { rerender } = render(panel(null, true));
    expect(screen.getByText("正在启动")).toBeInTheDocument();
    rerender(panel(status("s1", "A", "failed")));
    expect(screen.getByText("启动失败")).toBeInTheDocument();
    act(() => void vi.advanceTimersByTime(60_000));
    expect(screen.getByTestId("launch-status")).toHaveAttribute("data-phase", "failed");
    expect(screen.getByText("启动失败：找不到 Java")).toBeInTheDocument();
  });

  it("lets an ended strip expire after 5 s, and never shows that session's strip again", () => {
    const ended = status("s1", "A", "exited", { durationMs: 61_000 });
    const { rerender, unmount } = render(panel(ended));
    expect(screen.getByText("1 分 1 秒")).toBeInTheDocument();
    act(() => void vi.advanceTimersByTime(4_999));
    expect(dismissedLaunchSessions.has("s1")).toBe(false);
    // A new phase before the end cancels the pending expiry.
    rerender(panel({ ...ended, phase: "cancelled" }));
    act(() => void vi.advanceTimersByTime(4_999));
    expect(dismissedLaunchSessions.has("s1")).toBe(false);
    act(() => void vi.advanceTimersByTime(1));
    expect(dismissedLaunchSessions.has("s1")).toBe(true);
    expect(screen.getByTestId("launch-status")).toBeInTheDocument();
    act(() => void vi.advanceTimersByTime(400));
    expect(screen.queryByTestId("launch-status")).toBeNull();
    unmount();
    render(panel(ended));
    expect(screen.queryByTestId("launch-status")).toBeNull();
  });
});

// What the title bar shows of the nested view, with its back action.
function NestedProbe() {
  const top = useNestedPageTop();
  return (
    <button type="button" data-testid="nested-back" onClick={() => top?.onBack()}>
      {top?.title ?? ""}
    </button>
  );
}

function mountPage() {
  return render(
    <Themed>
      <ToastHost>
        <DownloadProvider>
          <LaunchProvider>
            <NestedProbe />
            <LaunchPage />
          </LaunchProvider>
        </DownloadProvider>
      </ToastHost>
    </Themed>,
  );
}

const selectedRow = () => screen.getAllByRole("option").find((el) => el.getAttribute("aria-selected") === "true");
const row = (id: string) => document.querySelector(`[data-version-row="${id}"]`) as HTMLElement;

describe("LaunchPage", () => {
  let bridge: MockBridge;
  beforeEach(() => {
    localStorage.clear();
    resetCommandCache();
    downloadTaskStore.reset();
    dismissedLaunchSessions.clear();
    bridge = new MockBridge({
      launch_sessions: [],
      install_tasks: [],
      account_list: [account("Steve", true)],
      skin_current: fail(appError("io", "读取皮肤失败", "没有皮肤")),
      version_isolation: (a: Record<string, unknown>) => ({
        versionId: a.versionId,
        enabled: false,
        gameDir: "/data",
        gameDirLabel: "数据根目录（共享）",
      }),
      version_stats: { sizeBytes: 2048, lastPlayedMs: null },
      java_suggest: null,
    });
  });
  afterEach(() => bridge.dispose());

  it.each([
    ["an empty list", []],
    ["a failed list", fail(appError("io", "读取失败", "坏了"))],
  ])("with %s shows the empty text and selects nothing", async (_, answer) => {
    bridge.on("installed_versions", answer);
    mountPage();
    expect(await screen.findByText("还没有安装任何版本。去「下载」页装一个。")).toBeInTheDocument();
    expect(screen.getByText("选一个版本")).toBeInTheDocument();
    expect(screen.getByText("上面列出的是本机已经装好的版本")).toBeInTheDocument();
  });

  it.each([
    ["the first launchable", [ver("a", { launchable: false }), ver("b"), ver("c")], "b"],
    ["the first when none is launchable", [ver("a", { launchable: false }), ver("c", { launchable: false })], "a"],
  ])("selects %s version", async (_, list, want) => {
    bridge.on("installed_versions", list);
    mountPage();
    await screen.findByTestId("version-detail");
    expect(selectedRow()).toBe(row(want));
  });

  it("shows a version whose description is broken without asking for its isolation or statistics", async () => {
    bridge.on("installed_versions", [ver("broken", { valid: false, launchable: false, error: "JSON 读不出来", hasLogs: true, modable: true })]);
    mountPage();
    const card = await screen.findByTestId("version-detail");
    expect(within(row("broken")).getByText("描述损坏")).toBeInTheDocument();
    expect(within(row("broken")).getByText("JSON 读不出来")).toBeInTheDocument();
    expect(within(card).getByText("读取中")).toBeInTheDocument();
    expect(within(card).queryByText("占用空间")).toBeNull();
    expect(within(card).getByText("这个版本还不能启动")).toBeInTheDocument();
    const folders = ["版本目录", "游戏目录", "模组", "资源包", "日志"].map((n) => within(card).getByRole("button", { name: n }));
    expect(folders.map((b) => (b as HTMLButtonElement).disabled)).toEqual([false, true, true, true, true]);
    expect(bridge.callsOf("version_isolation")).toEqual([]);
    expect(bridge.callsOf("version_stats")).toEqual([]);
  });

  it("shows the facts of a valid version with its isolation and statistics", async () => {
    bridge.on("installed_versions", [ver("fabric-1.20.1", { inheritsFrom: "1.20.1", javaMajor: null, versionType: "fabric" })]);
    mountPage();
    const card = await screen.findByTestId("version-detail");
    expect(await within(card).findByText("数据根目录（共享）")).toBeInTheDocument();
    expect(await within(card).findByText("2.0 KB")).toBeInTheDocument();
    expect(within(card).getByText("fabric · 继承自 1.20.1")).toBeInTheDocument();
    expect(within(card).getByText("按游戏 JSON")).toBeInTheDocument();
    expect(within(card).getByText("versions/fabric-1.20.1")).toBeInTheDocument();
    expect(within(card).getByText("还没启动过")).toBeInTheDocument();
    expect(bridge.callsOf("version_isolation")[0].args).toEqual({ versionId: "fabric-1.20.1" });
  });

  it("renames: an unchanged name only closes, a new one is sent trimmed and selected", async () => {
    let list = [ver("old"), ver("other")];
    bridge.on("installed_versions", () => list);
    bridge.on("version_rename", (a: Record<string, unknown>) => {
      list = [ver(a.newId as string), ver("other")];
      return null;
    });
    bridge.on("version_list", { releases: [] });
    await cachedCommand("version_list");
    mountPage();
    const card = await screen.findByTestId("version-detail");
    fireEvent.click(within(card).getByRole("button", { name: "改版本名" }));
    const field = await screen.findByLabelText("版本名");
    fireEvent.change(field, { target: { value: "  old  " } });
    expect(screen.getByRole("button", { name: "保存" })).toBeDisabled();
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(bridge.callsOf("version_rename")).toEqual([]);

    fireEvent.click(within(card).getByRole("button", { name: "改版本名" }));
    fireEvent.change(await screen.findByLabelText("版本名"), { target: { value: " new " } });
    fireEvent.click(screen.getByRole("button", { name: "保存" }));
    expect(await screen.findByText("已改名为 new")).toBeInTheDocument();
    expect(bridge.callsOf("version_rename").map((c) => c.args)).toEqual([{ versionId: "old", newId: "new" }]);
    await waitFor(() => expect(selectedRow()).toBe(row("new")));
    expect(peekCachedCommand("version_list")).toBeUndefined();
  });

  it("keeps the rename dialog open with its text when the rename fails", async () => {
    bridge.on("installed_versions", [ver("old")]);
    bridge.on("version_rename", fail(appError("validation", "改名失败", "这个名字已经有人用了")));
    mountPage();
    const card = await screen.findByTestId("version-detail");
    fireEvent.click(within(card).getByRole("button", { name: "改版本名" }));
    fireEvent.change(await screen.findByLabelText("版本名"), { target: { value: "taken" } });
    fireEvent.click(screen.getByRole("button", { name: "保存" }));
    expect(await screen.findByText("这个名字已经有人用了")).toBeInTheDocument();
    expect(screen.getByLabelText("版本名")).toHaveValue("taken");
    expect(screen.getByRole("button", { name: "保存" })).toBeEnabled();
  });

  it("favourites with the opposite flag and shows the new order", async () => {
    let list = [ver("a"), ver("b")];
    bridge.on("installed_versions", () => list);
    bridge.on("version_set_favorite", (a: Record<string, unknown>) => {
      list = [ver("b", { favorite: a.favorite as boolean }), ver("a")];
      return null;
    });
    mountPage();
    await screen.findByTestId("version-detail");
    fireEvent.click(row("b"));
    fireEvent.click(within(screen.getByTestId("version-detail")).getByRole("button", { name: "收藏" }));
    await waitFor(() => expect(screen.getAllByRole("option")[0]).toBe(row("b")));
    expect(bridge.callsOf("version_set_favorite").map((c) => c.args)).toEqual([{ versionId: "b", favorite: true }]);
    expect(within(screen.getByTestId("version-detail")).getByRole("button", { name: "取消收藏" })).toBeInTheDocument();
  });

  it("deleting the selected version selects the first launchable one left", async () => {
    let list = [ver("x", { launchable: false }), ver("a"), ver("b")];
    bridge.on("installed_versions", () => list);
    bridge.on("version_delete", (a: Record<string, unknown>) => {
      list = list.filter((v) => v.id !== a.versionId);
      return null;
    });
    mountPage();
    await screen.findByTestId("version-detail");
    expect(selectedRow()).toBe(row("a"));
    fireEvent.click(within(screen.getByTestId("version-detail")).getByRole("button", { name: "删除" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("删除 a？")).toBeInTheDocument();
    fireEvent.click(within(dialog).getByRole("button", { name: "删除" }));
    expect(await screen.findByText("已删除 a")).toBeInTheDocument();
    await waitFor(() => expect(selectedRow()).toBe(row("b")));
    expect(row("a")).toBeNull();
  });

  it("offers the suggested Java after a failed launch, downloads it and launches again when it is done", async () => {
    bridge.on("installed_versions", [ver("1.20.1")]);
    bridge.on("java_suggest", (a: Record<string, unknown>) =>
      a.versionId === "1.20.1" ? { name: "java-runtime-gamma", label: "Java 17（java-runtime-gamma）" } : null,
    );
    bridge.on("java_install", "task-j");
    bridge.on("launch_start", (a: Record<string, unknown>) => status("s2", a.versionId as string, "preparing"));
    mountPage();
    await screen.findByTestId("version-detail");
    act(() => bridge.emit("launch://event", statusEvent(status("s1", "1.20.1", "failed"))));
    expect(await screen.findByText("这个版本需要 Java 17（java-runtime-gamma）")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "下载" }));
    await waitFor(() => expect(bridge.callsOf("java_install").map((c) => c.args)).toEqual([{ component: "java-runtime-gamma" }]));
    const task = (phase: TaskProgress["phase"]): TaskProgress => ({
      taskId: "task-j",
      versionId: "java:java-runtime-gamma",
      title: "Java",
      target: null,
      phase,
      totalFiles: 2,
      finishedFiles: phase === "done" ? 2 : 1,
      totalBytes: 10,
      doneBytes: 5,
      fraction: 0.5,
      speedBps: 1,
      etaSeconds: 5,
      failed: 0,
      failures: [],
      message: null,
      startedAtMs: 1,
    });
    act(() => bridge.emit("download://progress", task("running")));
    expect(await screen.findByRole("button", { name: "取消" })).toBeInTheDocument();
    expect(bridge.callsOf("launch_start")).toEqual([]);
    act(() => bridge.emit("download://progress", task("done")));
    await waitFor(() => expect(bridge.callsOf("launch_start").map((c) => c.args)).toEqual([{ versionId: "1.20.1" }]));
  });

  it("shows no banner after a failed launch when the Java can be found", async () => {
    bridge.on("installed_versions", [ver("1.20.1")]);
    mountPage();
    await screen.findByTestId("version-detail");
    act(() => bridge.emit("launch://event", statusEvent(status("s1", "1.20.1", "failed"))));
    await waitFor(() => expect(bridge.callsOf("java_suggest").map((c) => c.args)).toEqual([{ versionId: "1.20.1" }]));
    expect(await screen.findByText("启动失败")).toBeInTheDocument();
    expect(screen.queryByText(/这个版本需要/)).toBeNull();
  });

  it("with version A running, B's button waits and A's stops the game; an end reloads the list", async () => {
    bridge.on("installed_versions", [ver("A"), ver("B")]);
    bridge.on("launch_stop", true);
    mountPage();
    await screen.findByTestId("version-detail");
    await waitFor(() => expect(screen.getByTestId("active-account")).toHaveTextContent("Steve"));
    act(() => bridge.emit("launch://event", statusEvent(status("s1", "A", "running"))));
    fireEvent.click(row("B"));
    const button = screen.getByTestId("launch-button");
    expect(button).toHaveTextContent("启动游戏");
    expect(button).toBeDisabled();
    fireEvent.click(row("A"));
    expect(button).toHaveTextContent("结束游戏");
    expect(within(row("A")).getByTestId("running-dot")).toBeInTheDocument();
    fireEvent.click(button);
    await waitFor(() => expect(bridge.callsOf("launch_stop").map((c) => c.args)).toEqual([{ target: "s1" }]));
    const before = bridge.callsOf("installed_versions").length;
    act(() => bridge.emit("launch://event", statusEvent(status("s1", "A", "cancelled"))));
    await waitFor(() => expect(bridge.callsOf("installed_versions").length).toBe(before + 1));
    expect(button).toHaveTextContent("启动游戏");
    expect(button).toBeEnabled();
  });

  it("switches accounts from the column, but a click on the active one sends nothing", async () => {
    let accounts = [account("Steve", true), account("Alex", false)];
    bridge.on("installed_versions", [ver("A")]);
    bridge.on("account_list", () => accounts);
    bridge.on("account_set_active", (a: Record<string, unknown>) => {
      accounts = accounts.map((x) => ({ ...x, active: x.id === a.id }));
      return accounts.find((x) => x.active);
    });
    mountPage();
    await waitFor(() => expect(screen.getByTestId("active-account")).toHaveTextContent("Steve"));
    const rowOf = (name: string) => screen.getAllByRole("button").find((b) => b.textContent?.startsWith(name.charAt(0) + name))!;
    fireEvent.click(rowOf("Steve"));
    await act(async () => {});
    expect(bridge.callsOf("account_set_active")).toEqual([]);
    fireEvent.click(rowOf("Alex"));
    await waitFor(() => expect(screen.getByTestId("active-account")).toHaveTextContent("Alex"));
    expect(bridge.callsOf("account_set_active").map((c) => c.args)).toEqual([{ id: "id-Alex" }]);
  });

  it("without accounts the launch button is disabled and the column says why", async () => {
    bridge.on("installed_versions", [ver("A")]);
    bridge.on("account_list", []);
    mountPage();
    await screen.findByTestId("version-detail");
    expect(await screen.findByText("先去「管理账号」添加一个账号")).toBeInTheDocument();
    expect(screen.getByText("未选择账号")).toBeInTheDocument();
    expect(screen.getByText("未登录")).toBeInTheDocument();
    expect(screen.getByTestId("launch-button")).toBeDisabled();
  });

  it("opens the accounts and the selected version's settings as nested views with their titles, and comes back", async () => {
    bridge.on("installed_versions", [ver("1.20.1")]);
    mountPage();
    const card = await screen.findByTestId("version-detail");
    fireEvent.click(within(card).getByRole("button", { name: "版本设置" }));
    await waitFor(() => expect(screen.getByTestId("nested-back")).toHaveTextContent("版本设置 · 1.20.1"));
    expect(await screen.findByText("隔离与目录")).toBeInTheDocument();
    fireEvent.click(screen.getByTestId("nested-back"));
    await screen.findByTestId("version-detail");
    expect(screen.getByTestId("nested-back")).toHaveTextContent("");
    fireEvent.click(screen.getByRole("button", { name: "管理账号" }));
    await waitFor(() => expect(screen.getByTestId("nested-back")).toHaveTextContent("账号管理"));
    expect(await screen.findByText("我的账号（1）")).toBeInTheDocument();
  });
});
