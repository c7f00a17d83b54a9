import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MockBridge, appError, fail } from "../../../test/mockBridge";
import { Themed } from "../../../test/render";
import { ToastHost } from "../../../page/toast";
import { resetUiPrefs } from "../../../theme/uiPrefs";
import { VersionSettingsPage } from "./VersionSettingsPage";
import type { GlobalValues, InstalledVersion, IsolationView, LaunchValues, VersionSettingsView } from "./types";

const followAll: LaunchValues = {
  memoryMode: null,
  memoryMb: null,
  javaPath: null,
  jvmArgs: null,
  gameArgs: null,
  windowWidth: null,
  windowHeight: null,
  fullscreen: null,
  language: null,
  preLaunchCommand: null,
  waitCommand: null,
};
const globals: GlobalValues = {
  memoryMode: "auto",
  memoryMb: 4096,
  javaPath: null,
  jvmArgs: "-Xss2m",
  gameArgs: "",
  windowWidth: 854,
  windowHeight: 480,
  fullscreen: false,
  language: "zh_cn",
  preLaunchCommand: "echo hi",
  waitCommand: true,
};
const version = (id = "1.20.1", extra: Partial<InstalledVersion> = {}): InstalledVersion => ({
  id,
  valid: true,
  error: null,
  description: null,
  modable: false,
  texturePacks: false,
  hasLogs: false,
  ...extra,
});

let bridge: MockBridge;
let stored: VersionSettingsView;
const sent = () => bridge.callsOf("version_settings_patch").map((c) => c.args.patch);

// The service's rules for what it stores: limits on the window, a blank Java path follows.
function store(patch: Partial<LaunchValues>) {
  const o = { ...stored.overrides, ...patch };
  for (const k of ["windowWidth", "windowHeight"] as const) if (o[k] !== null) o[k] = Math.min(16384, Math.max(160, o[k]!));
  if (typeof o.javaPath === "string" && o.javaPath.trim() === "") o.javaPath = null;
  stored = { ...stored, overrides: o };
  return stored;
}

beforeEach(() => {
  resetUiPrefs();
  stored = { versionId: "1.20.1", overrides: { ...followAll }, effective: {}, global: { ...globals } };
  bridge = new MockBridge({
    version_settings_get: () => stored,
    version_settings_patch: ({ patch }: Record<string, unknown>) => store(patch as Partial<LaunchValues>),
    version_stats: { sizeBytes: 2048, mods: 3, saves: 1, screenshots: 0, resourcepacks: 2, lastPlayedMs: null, gameDir: "/data/versions/1.20.1" },
    memory_auto: { totalMb: 16384, autoMb: 4096 },
  });
});
afterEach(() => bridge.dispose());

function renderView(v = version(), isolation: IsolationView | null = null, handlers: { onChanged?: () => void } = {}) {
  const props = { isolation, onChanged: handlers.onChanged ?? (() => {}), onIsolationChanged: () => {} };
  const ui = (ver: InstalledVersion) => (
    <Themed>
      <ToastHost>
        <VersionSettingsPage version={ver} {...props} />
      </ToastHost>
    </Themed>
  );
  const r = render(ui(v));
  return { ...r, show: (ver: InstalledVersion) => r.rerender(ui(ver)) };
}

const tabKey: Record<string, string> = { 说明: "info", 启动: "launch", 隔离与目录: "isolation", 数据: "data" };
async function openTab(name: string) {
  fireEvent.click(await screen.findByRole("tab", { name }));
  // The tab swap plays its exit first; the new tab is there once its content is.
  await waitFor(() => expect(document.querySelector(`[data-page="${tabKey[name]}"][data-phase="enter"]`)).not.toBeNull());
}
const toggle = (title: string) => fireEvent.click(screen.getByRole("switch", { name: `${title}只对这个版本生效` }));
const box = (name: string) => screen.getByRole("textbox", { name }) as HTMLInputElement;
function typeAndLeave(el: HTMLElement, text: string) {
  fireEvent.focus(el);
  fireEvent.change(el, { target: { value: text } });
  fireEvent.blur(el);
}
async function choose(select: string, option: string) {
  fireEvent.mouseDown(screen.getByRole("combobox", { name: select }));
  fireEvent.click(within(await screen.findByRole("listbox")).getByRole("option", { name: option }));
}

describe("overrides", () => {
  it.each([
    ["JVM 参数", { jvmArgs: "-Xss2m" }, { jvmArgs: null }],
    ["窗口大小", { windowWidth: 854, windowHeight: 480 }, { windowWidth: null, windowHeight: null }],
    ["游戏语言", { language: "zh_cn" }, { language: null }],
    // Only the command goes back to the global one; an own wait choice stays.
    ["启动前命令", { preLaunchCommand: "echo hi" }, { preLaunchCommand: null }],
  ])("%s: on copies the global value, off sends null", async (title, on, off) => {
    stored.overrides.waitCommand = false;
    renderView();
    await openTab("启动");
    toggle(title);
    await waitFor(() => expect(sent()).toEqual([on]));
    toggle(title);
    await waitFor(() => expect(sent()).toEqual([on, off]));
    expect(stored.overrides.waitCommand).toBe(false);
  });

  it("an emptied JVM box stores an explicit empty line; the switch off follows the global line again", async () => {
    stored.overrides.jvmArgs = "-Xmx1G";
    renderView();
    await openTab("启动");
    const jvm = box("JVM 参数");
    fireEvent.focus(jvm);
    fireEvent.change(jvm, { target: { value: "" } });
    fireEvent.keyDown(jvm, { key: "Enter" });
    expect(sent()).toEqual([]);
    fireEvent.keyDown(jvm, { key: "Enter", ctrlKey: true });
    expect(sent()).toEqual([{ jvmArgs: "" }]);
    fireEvent.blur(jvm);
    expect(sent()).toHaveLength(1);
    toggle("JVM 参数");
    await waitFor(() => expect(sent()[1]).toEqual({ jvmArgs: null }));
    expect(screen.getByText("跟随全局：-Xss2m")).toBeInTheDocument();
  });

  it("window boxes store within 160..16384", async () => {
    stored.overrides = { ...stored.overrides, windowWidth: 1000, windowHeight: 700 };
    renderView();
    await openTab("启动");
    typeAndLeave(box("窗口宽度"), "20000");
    typeAndLeave(box("窗口高度"), "100");
    expect(sent()).toEqual([{ windowWidth: 16384 }, { windowHeight: 160 }]);
  });

  it("custom memory starts from the global size and keeps a typed size beyond the slider", async () => {
    renderView();
    await openTab("启动");
    expect(await screen.findByText("跟随全局：自动（4 GB）")).toBeInTheDocument();
    await choose("内存分配", "手动");
    expect(sent()).toEqual([{ memoryMode: "custom", memoryMb: 4096 }]);
    typeAndLeave(await screen.findByRole("textbox", { name: "内存分配" }), "40000");
    expect(sent()[1]).toEqual({ memoryMode: "custom", memoryMb: 40000 });
    await waitFor(() => expect((screen.getByRole("slider", { name: "内存分配" }) as HTMLInputElement).value).toBe("32768"));
    await choose("内存分配", "跟随全局");
    expect(sent()[2]).toEqual({ memoryMode: null, memoryMb: null });
  });

  it("a global language outside the version's list shows its code and is copied as it is", async () => {
    stored.global.language = "ko_kr";
    renderView();
    await openTab("启动");
    expect(screen.getByText("跟随全局：ko_kr")).toBeInTheDocument();
    toggle("游戏语言");
    await waitFor(() => expect(sent()).toEqual([{ language: "ko_kr" }]));
  });

  it("clearing the Java box without an override sends an empty path and shows the global path again", async () => {
    stored.global.javaPath = "/usr/lib/jvm/17/bin/java";
    renderView();
    await openTab("启动");
    const java = box("Java 可执行文件");
    expect(java.value).toBe("/usr/lib/jvm/17/bin/java");
    typeAndLeave(java, "");
    expect(sent()).toEqual([{ javaPath: "" }]);
    await waitFor(() => expect(box("Java 可执行文件").value).toBe("/usr/lib/jvm/17/bin/java"));
  });

  it("a failed save shows the message alone and reloads what is stored", async () => {
    bridge.on("version_settings_patch", () => fail(appError("io", "写不进去", "instance.toml 被占用")));
    renderView();
    await openTab("启动");
    toggle("JVM 参数");
    expect(await screen.findByText("instance.toml 被占用")).toBeInTheDocument();
    expect(screen.queryByText(/写不进去/)).toBeNull();
    await waitFor(() => expect(bridge.callsOf("version_settings_get")).toHaveLength(2));
    await waitFor(() => expect((screen.getByRole("switch", { name: "JVM 参数只对这个版本生效" }) as HTMLInputElement).checked).toBe(false));
  });
});

describe("loading and the other tabs", () => {
  it("replies for a version no longer shown change nothing", async () => {
    const held = bridge.hold("version_settings_get");
    const view = renderView(version("1.20.1"));
    view.show(version("1.19.4"));
    await act(async () => held[0].resolve({ ...stored, versionId: "1.20.1", global: { ...globals, jvmArgs: "-Dold" } }));
    expect(screen.queryByRole("tab", { name: "说明", selected: true })).toBeInTheDocument();
    expect(screen.queryByText("版本说明")).toBeNull();
    await act(async () => held[1].resolve({ ...stored, versionId: "1.19.4" }));
    await openTab("启动");
    expect(screen.getByText("跟随全局：-Xss2m")).toBeInTheDocument();
    expect(bridge.callsOf("version_settings_get").map((c) => c.args.versionId)).toEqual(["1.20.1", "1.19.4"]);
  });

  it("a committed description goes to the service as typed, then the launch page reloads", async () => {
    bridge.on("version_set_description", null);
    const onChanged = vi.fn();
    renderView(version(), null, { onChanged });
    typeAndLeave(await screen.findByRole("textbox", { name: "版本说明" }), " 生存档 ");
    await waitFor(() => expect(onChanged).toHaveBeenCalledTimes(1));
    expect(bridge.callsOf("version_set_description")[0].args).toEqual({ versionId: "1.20.1", description: " 生存档 " });
  });

  it("an invalid version shows the danger card and only its own folder opens; without an isolation view the game folder shows", async () => {
    renderView(version("broken", { valid: false, error: null, modable: true }), null);
    expect(await screen.findByText("这个版本有问题")).toBeInTheDocument();
    expect(screen.getByText("版本描述文件读不出来，先回下载页对它点「校验并修复」。")).toBeInTheDocument();
    await openTab("隔离与目录");
    expect(screen.getAllByText("读取中").length).toBeGreaterThanOrEqual(2);
    const folders = ["版本目录", "游戏目录", "存档", "模组", "资源包"];
    for (const name of folders) expect(screen.getByRole("button", { name })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "版本目录" })).toBeEnabled();
    for (const name of folders.slice(1)) expect(screen.getByRole("button", { name })).toBeDisabled();
  });

  it("isolation: a choice sends follow, on or off and hands the new view up; the chosen one does nothing", async () => {
    const isolation: IsolationView = {
      versionId: "1.20.1",
      enabled: true,
      source: "user",
      sourceLabel: "版本单独设置",
      gameDir: "/data/versions/1.20.1",
      gameDirLabel: "versions/1.20.1",
      policy: "all",
      policyLabel: "全部版本",
    };
    const back = { ...isolation, source: "policy" };
    bridge.on("version_set_isolation", back);
    const onIsolationChanged = vi.fn();
    render(
      <Themed>
        <ToastHost>
          <VersionSettingsPage version={version()} isolation={isolation} onChanged={() => {}} onIsolationChanged={onIsolationChanged} />
        </ToastHost>
      </Themed>,
    );
    await openTab("隔离与目录");
    expect(screen.getByText("当前：已隔离 · 版本单独设置")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "游戏目录" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "隔离" }));
    expect(bridge.callsOf("version_set_isolation")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "跟随全局" }));
    await waitFor(() => expect(onIsolationChanged).toHaveBeenCalledWith(back));
    expect(bridge.callsOf("version_set_isolation")[0].args).toEqual({ versionId: "1.20.1", isolate: null });
  });

  it("data: the figures, 统计中 while they are missing, and a recount", async () => {
    const stats = bridge.hold("version_stats");
    renderView();
    await openTab("数据");
    expect(screen.getAllByText("统计中")).toHaveLength(6);
    await act(async () => stats[0].resolve({ sizeBytes: 2048, mods: 3, saves: 1, screenshots: 0, resourcepacks: 2, lastPlayedMs: null, gameDir: "/g" }));
    expect(screen.getByText("3 个")).toBeInTheDocument();
    expect(screen.getByText("1 个世界")).toBeInTheDocument();
    expect(screen.getByText("还没启动过")).toBeInTheDocument();
    expect(screen.getByText("统计范围：/g")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "重新统计" }));
    await act(async () => stats[1].reject(appError("io", "统计出错", "读不了")));
    expect(await screen.findByText("读不了")).toBeInTheDocument();
  });
});
