import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MockBridge } from "../test/mockBridge";
import { resetUiPrefs, applyUiPrefs } from "../theme/uiPrefs";
import { resetCommandCache } from "../command/cache";
import { downloadTaskStore } from "../providers/download";
import { AppRoot } from "./AppRoot";
import { resolveStartTab, type Config } from "./config";

describe("resolveStartTab", () => {
  it.each([
    ["last", "download", "download"],
    ["last", "setting", "setting"],
    ["last", "instance", "launch"],
    ["last", "", "launch"],
    ["last", "nonsense", "launch"],
    ["download", "setting", "download"],
    ["setting", "download", "setting"],
    ["launch", "download", "launch"],
    ["instance", "download", "launch"],
    ["unknown", "download", "launch"],
    [undefined, undefined, "launch"],
  ])("startPage %j, lastTab %j → %s", (startPage, lastTab, tab) => {
    expect(resolveStartTab(startPage as string, lastTab as string)).toBe(tab);
  });
});

const config = (ui: Partial<Config["ui"]> = {}): Config =>
  ({ ui: { startPage: "last", lastTab: "launch", themeMode: "system", ...ui }, update: { autoCheck: false } }) as Config;

let bridge: MockBridge;
const patches = () => bridge.callsOf("config_patch").map((c) => c.args.patch);

function darkSystem(dark: boolean) {
  vi.spyOn(window, "matchMedia").mockImplementation(
    (q: string) =>
      ({
        matches: dark && q.includes("prefers-color-scheme: dark"),
        addEventListener() {},
        removeEventListener() {},
      }) as unknown as MediaQueryList,
  );
}

beforeEach(() => {
  resetUiPrefs();
  resetCommandCache();
  downloadTaskStore.reset();
  bridge = new MockBridge({ config_patch: (a: Record<string, unknown>) => a.patch, "plugin:window|is_maximized": false });
});

afterEach(() => {
  bridge.dispose();
  vi.restoreAllMocks();
});

const tab = (name: string) => screen.getByRole("tab", { name });

describe("AppRoot", () => {
  it("writes lastTab only when the tab really changes, never for the start tab", async () => {
    render(<AppRoot bootstrap={config({ lastTab: "download" })} />);
    expect(tab("下载")).toHaveAttribute("aria-selected", "true");
    await act(async () => {});
    expect(patches()).toEqual([]);
    fireEvent.click(tab("下载"));
    await act(async () => {});
    expect(patches()).toEqual([]);
    fireEvent.click(tab("启动"));
    fireEvent.click(tab("设置"));
    fireEvent.click(tab("设置"));
    await act(async () => {});
    expect(patches()).toEqual([{ ui: { lastTab: "launch" } }, { ui: { lastTab: "setting" } }]);
  });

  it("starts on launch without settings and still remembers a change", async () => {
    render(<AppRoot bootstrap={null} />);
    expect(tab("启动")).toHaveAttribute("aria-selected", "true");
    fireEvent.click(tab("下载"));
    fireEvent.click(tab("启动"));
    await act(async () => {});
    expect(patches()).toEqual([{ ui: { lastTab: "download" } }, { ui: { lastTab: "launch" } }]);
  });

  it("toggles from system-dark to an explicit light mode and stores it", async () => {
    darkSystem(true);
    render(<AppRoot bootstrap={config()} />);
    const toggle = screen.getByRole("button", { name: "切换深浅色" });
    fireEvent.click(toggle);
    await act(async () => {});
    expect(patches()).toEqual([{ ui: { themeMode: "light" } }]);
    fireEvent.click(toggle);
    await act(async () => {});
    expect(patches()[1]).toEqual({ ui: { themeMode: "dark" } });
  });

  it("sends the window operations and reads the maximised state again after a resize", async () => {
    bridge.on("plugin:window|minimize", null).on("plugin:window|toggle_maximize", null).on("plugin:window|close", null);
    render(<AppRoot bootstrap={config()} />);
    expect(await screen.findByRole("button", { name: "最大化" })).toBeInTheDocument();
    bridge.on("plugin:window|is_maximized", true);
    act(() => bridge.emit("window://resized", { maximized: true }));
    const restore = await screen.findByRole("button", { name: "还原" });
    fireEvent.click(screen.getByRole("button", { name: "最小化" }));
    fireEvent.click(restore);
    fireEvent.click(screen.getByRole("button", { name: "关闭" }));
    fireEvent.doubleClick(tab("下载"));
    fireEvent.doubleClick(screen.getByTestId("title-bar"));
    await act(async () => {});
    const ops = bridge.calls.map((c) => c.cmd).filter((c) => c.startsWith("plugin:window|") && !c.endsWith("is_maximized"));
    expect(ops).toEqual([
      "plugin:window|minimize",
      "plugin:window|toggle_maximize",
      "plugin:window|close",
      "plugin:window|toggle_maximize",
    ]);
  });

  it("marks the bar's non-button parts as drag regions", () => {
    render(<AppRoot bootstrap={config()} />);
    const bar = screen.getByTestId("title-bar");
    expect(bar).toHaveAttribute("data-kvr-drag-region");
    expect(screen.getByText("KVR")).toHaveAttribute("data-kvr-drag-region");
    expect(tab("下载")).not.toHaveAttribute("data-kvr-drag-region");
    expect(screen.getByRole("button", { name: "返回", hidden: true })).not.toHaveAttribute("data-kvr-drag-region");
  });

  it("shows the unsupported error of a command that is not built yet, without a retry", async () => {
    render(<AppRoot bootstrap={config({ lastTab: "download" })} />);
    expect(await screen.findByText("命令 version_list 还没有实现", {}, { timeout: 2000 })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "重试" })).toBeNull();
  });

  it("makes the frame inert while a forced update is pending", async () => {
    render(<AppRoot bootstrap={config()} />);
    const gate = document.querySelector("[data-inert-gate]") as HTMLElement;
    expect(gate).not.toHaveAttribute("inert");
    act(() => bridge.emit("update://state", { phase: "available", forced: true, changelog: [], forceChangelog: [] }));
    await waitFor(() => expect(gate).toHaveAttribute("inert"));
    expect(gate.contains(screen.getByTestId("title-bar"))).toBe(true);
    expect(gate.contains(screen.getByTestId("toast-area"))).toBe(false);
  });

  it("applies a built-in accent from the store", () => {
    applyUiPrefs({ themeMode: "light", accent: "sky" });
    render(<AppRoot bootstrap={config()} />);
    expect(getComputedStyle(screen.getByTestId("tab-indicator")).backgroundColor).toBe("rgb(168, 205, 240)");
  });
});
