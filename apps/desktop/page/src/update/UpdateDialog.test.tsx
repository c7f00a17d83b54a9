import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { Themed } from "../test/render";
import { MockBridge, fail } from "../test/mockBridge";
import { UpdateProvider, type UpdateStatus } from "../providers/update";
import { InertGate } from "../shell/InertGate";

const status = (over: Partial<UpdateStatus> = {}): UpdateStatus => ({
  phase: "idle",
  currentVersion: "1.0.0",
  latestVersion: null,
  notes: null,
  changelog: [],
  critical: false,
  belowMinSupported: false,
  forced: false,
  forceTitle: null,
  forceNotes: null,
  forceChangelog: [],
  totalBytes: 0,
  doneBytes: 0,
  fraction: 0,
  speedBps: 0,
  etaSeconds: null,
  error: null,
  ...over,
});

const available = (over: Partial<UpdateStatus> = {}) =>
  status({ phase: "available", latestVersion: "1.2.0", changelog: ["修好了崩溃", "更快的下载"], ...over });

let bridge: MockBridge;
beforeEach(() => {
  bridge = new MockBridge({ update_status: status() });
});
afterEach(() => bridge.dispose());

async function mount(autoCheck = false) {
  render(
    <Themed>
      <UpdateProvider autoCheck={autoCheck}>
        <InertGate>
          <button>页面里的按钮</button>
        </InertGate>
      </UpdateProvider>
    </Themed>,
  );
  // The start-up answers land first, so the events pushed by a test come after them.
  await act(async () => {});
}

const dialog = () => screen.queryByRole("dialog");
const push = (s: UpdateStatus) => act(() => bridge.emit("update://state", s));
const buttonsOf = () =>
  within(screen.getByRole("dialog"))
    .queryAllByRole("button")
    .map((b) => b.getAttribute("aria-label") ?? b.textContent);

describe("UpdateDialog by phase", () => {
  // Each phase pushed by event: the title, a text of the body, and the buttons in their order.
  it.each<[string, Partial<UpdateStatus>, string, string | null, (string | null)[]]>([
    ["checking", { phase: "checking" }, "检查更新", null, ["关闭"]],
    ["upToDate", { phase: "upToDate" }, "已是最新", "已是最新版本（1.0.0）", ["关闭", "关闭"]],
    [
      "available",
      { phase: "available", latestVersion: "1.2.0", critical: true, belowMinSupported: true },
      "发现新版本 1.2.0",
      "1.0.0 → 1.2.0 · 当前版本太旧，建议尽快更新 · 这是一次重要更新",
      ["关闭", "稍后", "下载更新"],
    ],
    ["available without a version", { phase: "available" }, "发现新版本", null, ["关闭", "稍后", "下载更新"]],
    [
      "downloading",
      { phase: "downloading", fraction: 0.426, doneBytes: 4 * 1048576, totalBytes: 10 * 1048576, speedBps: 1048576, etaSeconds: 6 },
      "正在下载更新",
      "43%",
      ["关闭", "取消"],
    ],
    ["verifying", { phase: "verifying", fraction: 1 }, "正在校验文件", "校验中", ["关闭"]],
    ["ready", { phase: "ready" }, "准备就绪", "不用现在点。关掉启动器之后，下次打开会自动完成更新。", ["关闭", "稍后", "立即更新"]],
    [
      "failed",
      { phase: "failed", error: { code: "network", title: "下载更新失败", message: "连接被重置", retryable: true } },
      "更新失败",
      "连接被重置",
      ["关闭", "关闭", "重试"],
    ],
    ["applying", { phase: "applying" }, "检查更新", "正在重启，请稍候…", ["关闭"]],
    ["idle", { phase: "idle" }, "检查更新", null, ["关闭", "检查更新"]],
  ])("%s", async (_name, over, title, body, buttons) => {
    await mount();
    push(status(over));
    // Only available and forced open the dialog on their own; the rest is seen after opening it.
    if (!dialog()) {
      push(status({ ...over, phase: "available" }));
      push(status(over));
    }
    const d = await screen.findByRole("dialog");
    expect(within(d).getByRole("heading")).toHaveTextContent(title);
    if (body) expect(within(d).getAllByText(body, { exact: false }).length).toBeGreaterThan(0);
    expect(buttonsOf()).toEqual(buttons);
    // The failure banner offers no retry of its own; the dialog's "重试" is the only one.
    if (over.phase === "failed") expect(within(d).getAllByRole("button", { name: "重试" })).toHaveLength(1);
  });

  it("shows the speed without a remaining time when the time is unknown, and with it when known", async () => {
    await mount();
    push(available());
    await screen.findByRole("dialog");
    push(status({ phase: "downloading", fraction: 0.5, speedBps: 2 * 1048576, etaSeconds: null, totalBytes: 100, doneBytes: 50 }));
    const d = screen.getByRole("dialog");
    expect(within(d).getByText(/\/s$/)).not.toHaveTextContent("剩余");
    push(status({ phase: "downloading", fraction: 0.5, speedBps: 2 * 1048576, etaSeconds: 30, totalBytes: 100, doneBytes: 50 }));
    expect(within(d).getByText(/剩余/)).toBeInTheDocument();
    expect(within(d).getByRole("progressbar", { name: "更新进度" })).toHaveAttribute("aria-valuenow", "50");
  });

  it("lists the changelog, or the notes when the list is empty", async () => {
    await mount();
    push(available());
    const d = await screen.findByRole("dialog");
    expect(within(within(d).getByTestId("update-notes")).getAllByRole("listitem").map((li) => li.textContent)).toEqual([
      "修好了崩溃",
      "更快的下载",
    ]);
    push(available({ changelog: [], notes: "这次只修了小问题" }));
    expect(within(d).queryByTestId("update-notes")).toBeNull();
    expect(within(d).getByText("这次只修了小问题")).toBeInTheDocument();
  });
});

describe("UpdateDialog closing", () => {
  it("the automatic check opens it; 稍后 closes it until the phase changes", async () => {
    bridge.on("update_check", available());
    await mount(true);
    expect(await screen.findByRole("heading", { name: /发现新版本 1.2.0/ })).toBeInTheDocument();
    expect(bridge.callsOf("update_check")[0].args).toMatchObject({ auto: true });
    expect(screen.getByRole("button", { name: "下载更新" })).toHaveFocus();
    fireEvent.click(screen.getByRole("button", { name: "稍后" }));
    await waitFor(() => expect(dialog()).toBeNull());
    push(available({ notes: "同一阶段的新消息" }));
    await act(async () => {});
    expect(dialog()).toBeNull();
    push(status({ phase: "checking" }));
    push(available());
    expect(await screen.findByRole("dialog")).toBeInTheDocument();
  });

  it("the close button with 忽略此版本 ticked skips the version; 稍后 with it ticked only closes", async () => {
    bridge.on("update_skip", (a: Record<string, unknown>) => status({ phase: "idle", latestVersion: a.version as string }));
    await mount();
    push(available());
    await screen.findByRole("dialog");
    fireEvent.click(screen.getByLabelText("忽略此版本"));
    fireEvent.click(screen.getByRole("button", { name: "稍后" }));
    await waitFor(() => expect(dialog()).toBeNull());
    expect(bridge.callsOf("update_skip")).toHaveLength(0);

    push(status({ phase: "checking" }));
    push(available());
    await screen.findByRole("dialog");
    // The box kept its tick while the dialog was closed.
    expect(screen.getByLabelText("忽略此版本")).toBeChecked();
    fireEvent.click(screen.getByRole("button", { name: "关闭" }));
    await waitFor(() => expect(dialog()).toBeNull());
    expect(bridge.callsOf("update_skip").map((c) => c.args)).toEqual([{ version: "1.2.0" }]);
  });

  it("a failed skip keeps the dialog open", async () => {
    bridge.on("update_skip", fail({ code: "io", title: "保存失败", message: "磁盘满了", retryable: true }));
    await mount();
    push(available());
    await screen.findByRole("dialog");
    fireEvent.click(screen.getByLabelText("忽略此版本"));
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    await waitFor(() => expect(bridge.callsOf("update_skip")).toHaveLength(1));
    await act(async () => {});
    expect(dialog()).toBeInTheDocument();
    expect(screen.getByLabelText("忽略此版本")).not.toBeChecked();
  });

  it("forced: no close button, Escape and the backdrop do nothing, only 下载更新, and the frame is inert", async () => {
    await mount();
    const gate = document.querySelector("[data-inert-gate]") as HTMLElement;
    push(available({ forced: true, forceTitle: null, forceNotes: "旧版本的登录接口已经停用" }));
    const d = await screen.findByRole("dialog");
    expect(within(d).getByRole("heading")).toHaveTextContent("必须更新");
    expect(within(d).getByText("这个版本必须更新后才能继续使用")).toBeInTheDocument();
    // Without a forced changelog the forced notes show in the notice and as the notes text.
    expect(within(d).getAllByText("旧版本的登录接口已经停用")).toHaveLength(2);
    expect(buttonsOf()).toEqual(["下载更新"]);
    expect(within(d).queryByLabelText("忽略此版本")).toBeNull();
    expect(gate).toHaveAttribute("inert");
    fireEvent.keyDown(d, { key: "Escape" });
    const backdrop = document.querySelector(".MuiBackdrop-root") as HTMLElement;
    fireEvent.mouseDown(backdrop);
    fireEvent.click(backdrop);
    await act(async () => {});
    expect(dialog()).toBeInTheDocument();
    // It stays up through every later phase, with no way out.
    for (const phase of ["downloading", "verifying", "ready", "applying"] as const) {
      push(available({ forced: true, forceTitle: "安全更新", phase }));
      expect(within(screen.getByRole("dialog")).getByRole("heading")).toHaveTextContent("安全更新");
      expect(buttonsOf()).not.toContain("关闭");
      expect(buttonsOf()).not.toContain("稍后");
    }
    expect(gate).toHaveAttribute("inert");
    push(status({ phase: "upToDate" }));
    await waitFor(() => expect(gate).not.toHaveAttribute("inert"));
  });

  it("buttons call their commands", async () => {
    bridge.on("update_download", status({ phase: "downloading", fraction: 0.1 }));
    bridge.on("update_cancel", true);
    bridge.on("update_apply", null);
    bridge.on("update_check", status({ phase: "upToDate" }));
    await mount();
    push(available());
    fireEvent.click(await screen.findByRole("button", { name: "下载更新" }));
    fireEvent.click(await screen.findByRole("button", { name: "取消" }));
    push(status({ phase: "ready" }));
    fireEvent.click(screen.getByRole("button", { name: "立即更新" }));
    push(status({ phase: "failed", error: null }));
    fireEvent.click(screen.getByRole("button", { name: "重试" }));
    await screen.findByText("已是最新版本（1.0.0）");
    const sent = bridge.calls.map((c) => c.cmd).filter((c) => c.startsWith("update_") && c !== "update_status");
    expect(sent).toEqual(["update_download", "update_cancel", "update_apply", "update_check"]);
    expect(bridge.callsOf("update_check")[0].args).toEqual({ auto: false });
  });
});
