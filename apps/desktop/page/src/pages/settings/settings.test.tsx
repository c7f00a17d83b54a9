import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MockBridge, appError, fail } from "../../test/mockBridge";
import { Themed } from "../../test/render";
import { ToastHost } from "../../page/toast";
import { UpdateProvider, type UpdateStatus } from "../../providers/update";
import { applyUiPrefs, getUiPrefs, resetUiPrefs } from "../../theme/uiPrefs";
import SettingsPage from "./SettingsPage";
import { environmentFacts } from "./sections/AdvancedSection";
import { mergePatch } from "./useSettingsConfig";
import type { SettingsConfig } from "./types";

// The configuration as the service answers it at its defaults.
export function storedConfig(): SettingsConfig {
  return {
    schemaVersion: 1,
    mirror: { provider: { kind: "bmclapi" }, downloadStrategy: "auto", versionStrategy: "auto" },
    download: { concurrency: 0, speedLimitKbps: 0, splitEnabled: true, splitConnections: 16, splitTotalConnections: 32, retries: 1 },
    java: { manualPath: null, autoDownload: true },
    launch: {
      playerName: "Steve",
      memoryMode: "auto",
      memoryMb: 4096,
      windowWidth: 854,
      windowHeight: 480,
      fullscreen: false,
      extraJvmArgs: "",
      extraGameArgs: "",
      language: "zh_cn",
      preLaunchCommand: "",
      waitCommand: true,
      isolation: "all",
      priority: "normal",
      highPerfGpu: false,
    },
    ui: {
      rememberWindow: true,
      closeAction: "background",
      lastTab: "launch",
      startPage: "last",
      themeMode: "system",
      accent: "yellow",
      animation: "system",
      accentCustom: null,
      surfaceOpacity: 100,
      surfaceBlur: 0,
      backgroundImage: null,
      backgroundOverlay: 60,
      backgroundBlur: 0,
    },
    log: { level: "warn" },
    update: { channel: "stable", autoCheck: true },
  };
}

let bridge: MockBridge;
let stored: SettingsConfig;
const patches = () => bridge.callsOf("config_patch").map((c) => c.args.patch);

beforeEach(() => {
  resetUiPrefs();
  stored = storedConfig();
  bridge = new MockBridge({
    config_get: () => stored,
    config_patch: ({ patch }: Record<string, unknown>) => (stored = mergePatch(stored, patch)),
    memory_auto: { totalMb: 16384, autoMb: 4096 },
    java_detected: [],
    app_info: { name: "Kavrel", version: "0.1.0", targetOs: "linux", targetArch: "x86_64" },
    storage_info: [],
    background_image: null,
    update_status: null,
  });
});

afterEach(() => {
  vi.useRealTimers();
  bridge.dispose();
});

function renderPage() {
  return render(
    <Themed>
      <ToastHost>
        <UpdateProvider autoCheck={false}>
          <SettingsPage />
        </UpdateProvider>
      </ToastHost>
    </Themed>,
  );
}

async function openSection(label: string) {
  fireEvent.click(await screen.findByRole("tab", { name: label }));
  // The section swap plays its exit first; the new section is there once its cards are.
  await waitFor(() => expect(document.querySelector(`[data-page="${sectionKey[label]}"]`)).not.toBeNull());
}
const sectionKey: Record<string, string> = {
  启动: "launch",
  界面: "ui",
  个性化: "personalize",
  下载: "download",
  Java: "java",
  高级: "advanced",
  更新: "update",
  关于: "about",
};

const switchOf = (name: string) => screen.getByRole("switch", { name }) as HTMLInputElement;
const box = (name: string) => screen.getByRole("textbox", { name }) as HTMLInputElement;
function typeAndLeave(name: string, text: string) {
  const b = box(name);
  fireEvent.focus(b);
  fireEvent.change(b, { target: { value: text } });
  fireEvent.blur(b);
}
async function choose(select: string, option: string) {
  fireEvent.mouseDown(screen.getByRole("combobox", { name: select }));
  fireEvent.click(within(await screen.findByRole("listbox")).getByRole("option", { name: option }));
}

describe("mergePatch", () => {
  it.each([
    [{ a: { b: 1, c: 2 } }, { a: { b: 3 } }, { a: { b: 3, c: 2 } }],
    [{ a: [1, 2] }, { a: [3] }, { a: [3] }],
    [{ a: { b: 1 } }, { a: null }, { a: null }],
    [{ a: null }, { a: { b: 1 } }, { a: { b: 1 } }],
    [{ a: 1, b: 2 }, { a: undefined }, { a: 1, b: 2 }],
    [{ a: 1 }, "x", "x"],
  ])("%j + %j", (base, piece, out) => expect(mergePatch(base, piece)).toEqual(out));
});

describe("settings copy and its saving", () => {
  it("saves a switch at once and a typed value on leaving, each alone under its section, shown before the reply", async () => {
    const held = bridge.hold("config_patch");
    renderPage();
    await screen.findByRole("switch", { name: "全屏启动" });
    fireEvent.click(switchOf("全屏启动"));
    expect(switchOf("全屏启动").checked).toBe(true);
    expect(patches()).toEqual([{ launch: { fullscreen: true } }]);

    fireEvent.focus(box("窗口宽度"));
    fireEvent.change(box("窗口宽度"), { target: { value: "150" } });
    expect(patches()).toHaveLength(1);
    fireEvent.blur(box("窗口宽度"));
    expect(patches()[1]).toEqual({ launch: { windowWidth: 200 } });
    expect(box("窗口宽度").value).toBe("200");

    held[0].resolve(mergePatch(stored, { launch: { fullscreen: true } }));
    held[1].resolve(mergePatch(stored, { launch: { fullscreen: true, windowWidth: 200 } }));
    await waitFor(() => expect(box("窗口宽度").value).toBe("200"));
    expect(switchOf("全屏启动").checked).toBe(true);
  });

  it("ignores a reply that arrives after a later save started", async () => {
    const held = bridge.hold("config_patch");
    renderPage();
    await screen.findByRole("switch", { name: "全屏启动" });
    fireEvent.click(switchOf("全屏启动"));
    fireEvent.click(switchOf("使用高性能显卡"));
    // The first reply knows nothing of the second change; it must not undo it.
    await act(async () => held[0].resolve(mergePatch(stored, { launch: { fullscreen: true } })));
    expect(switchOf("使用高性能显卡").checked).toBe(true);
    await act(async () => held[1].resolve(mergePatch(stored, { launch: { fullscreen: true, highPerfGpu: false } })));
    // The newest reply is what is stored, and it wins.
    expect(switchOf("使用高性能显卡").checked).toBe(false);
  });

  it("a failed save shows the error and reloads what is stored", async () => {
    bridge.on("config_patch", () => fail(appError("io", "写入失败", "磁盘满了")));
    renderPage();
    await screen.findByRole("switch", { name: "全屏启动" });
    fireEvent.click(switchOf("全屏启动"));
    expect(await screen.findByText("写入失败：磁盘满了")).toBeInTheDocument();
    await waitFor(() => expect(switchOf("全屏启动").checked).toBe(false));
    expect(bridge.callsOf("config_get")).toHaveLength(2);
  });

  it("a failed first load shows the page error whose retry loads again", async () => {
    let first = true;
    bridge.on("config_get", () => (first ? ((first = false), fail(appError("io", "读不到", "坏了", true))) : stored));
    renderPage();
    fireEvent.click(await screen.findByRole("button", { name: "重试" }));
    expect(await screen.findByRole("switch", { name: "全屏启动" })).toBeInTheDocument();
  });

  it("a retry that fails at once still shows that it was made", async () => {
    bridge.on("config_get", () => fail(appError("io", "读不到", "坏了", true)));
    renderPage();
    fireEvent.click(await screen.findByRole("button", { name: "重试" }));
    expect(await screen.findByText("已重试 1 次，仍然没有成功")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "重试" }));
    expect(await screen.findByText("已重试 2 次，仍然没有成功")).toBeInTheDocument();
  });

  it("the wait switch cannot change while the pre-launch command is blank, yet shows its stored value", async () => {
    stored.launch.preLaunchCommand = "   ";
    renderPage();
    const wait = await screen.findByRole("switch", { name: "等命令执行完再启动" });
    expect(wait).toBeDisabled();
    expect((wait as HTMLInputElement).checked).toBe(true);
  });
});

describe("appearance", () => {
  it("a custom colour applies at once, saves once 400 ms after the last change, and a save still due is sent when the section closes", async () => {
    const page = renderPage();
    await openSection("个性化");
    fireEvent.click(screen.getByRole("button", { name: "自定义" }));
    await screen.findByRole("textbox", { name: "颜色值" });
    vi.useFakeTimers();
    fireEvent.change(box("颜色值"), { target: { value: "112233" } });
    fireEvent.change(box("颜色值"), { target: { value: "#445566" } });
    expect(getUiPrefs().accentCustom).toBe("#445566");
    vi.advanceTimersByTime(399);
    expect(patches()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(patches()).toEqual([{ ui: { accentCustom: "#445566" } }]);

    fireEvent.change(box("颜色值"), { target: { value: "ABCDEF" } });
    expect(getUiPrefs().accentCustom).toBe("#abcdef");
    page.unmount();
    expect(patches()).toEqual([{ ui: { accentCustom: "#445566" } }, { ui: { accentCustom: "#abcdef" } }]);
    vi.advanceTimersByTime(1000);
    expect(patches()).toHaveLength(2);
  });

  it("theme mode, system included, is applied before it is saved", async () => {
    applyUiPrefs({ themeMode: "dark" });
    renderPage();
    await openSection("个性化");
    await choose("主题模式", "跟随系统");
    expect(getUiPrefs().themeMode).toBe("system");
    expect(patches()).toEqual([{ ui: { themeMode: "system" } }]);
  });

  it("reset restyles the page from the defaults the service answers", async () => {
    applyUiPrefs({ themeMode: "dark", accent: "mint", backgroundImage: "data:image/png;base64,AAAA", surfaceOpacity: 40 });
    bridge.on("config_reset", () => storedConfig());
    renderPage();
    await openSection("高级");
    fireEvent.click(screen.getByRole("button", { name: "恢复默认" }));
    fireEvent.click(await screen.findByRole("button", { name: "确认恢复" }));
    expect(await screen.findByText("设置已恢复默认")).toBeInTheDocument();
    await waitFor(() => expect(getUiPrefs().themeMode).toBe("system"));
    expect(getUiPrefs()).toMatchObject({ accent: "yellow", backgroundImage: null, surfaceOpacity: 100 });
  });

  it("an import re-themes the page at once, background included, and reloads the copy; a cancelled one does nothing", async () => {
    const imported = storedConfig();
    imported.ui = { ...imported.ui, themeMode: "dark", accent: "sakura", accentCustom: "#123456", surfaceBlur: 8, animation: "off" };
    let answer: SettingsConfig | null = null;
    bridge.on("config_import", () => answer);
    renderPage();
    await openSection("高级");
    const importButton = () => screen.getByRole("button", { name: /^(导入|确认导入)$/ });
    fireEvent.click(importButton());
    fireEvent.click(importButton());
    await waitFor(() => expect(bridge.callsOf("config_import")).toHaveLength(1));
    await act(async () => {});
    expect(screen.queryByText("设置已导入")).toBeNull();
    expect(getUiPrefs().themeMode).toBe("system");

    answer = imported;
    bridge.on("background_image", "data:image/png;base64,QUJD");
    fireEvent.click(importButton());
    fireEvent.click(importButton());
    expect(await screen.findByText("设置已导入")).toBeInTheDocument();
    expect(getUiPrefs()).toMatchObject({
      themeMode: "dark",
      accent: "sakura",
      accentCustom: "#123456",
      surfaceBlur: 8,
      animation: "off",
      backgroundImage: "data:image/png;base64,QUJD",
    });
    expect(bridge.callsOf("config_get").length).toBeGreaterThanOrEqual(2);
  });
});

describe("download, Java and update sections", () => {
  it("custom mirror: the first choice sends an empty address, the test waits for one, a typed address is stored trimmed", async () => {
    renderPage();
    await openSection("下载");
    await choose("下载源", "自定义镜像");
    expect(patches()).toEqual([{ mirror: { provider: { kind: "custom", value: "" } } }]);
    expect(screen.getByRole("button", { name: "测试" })).toBeDisabled();
    expect(screen.getByText("先填上面的自定义镜像地址")).toBeInTheDocument();
    typeAndLeave("自定义镜像地址", "  https://m.example/mc  ");
    expect(patches()[1]).toEqual({ mirror: { provider: { kind: "custom", value: "https://m.example/mc" } } });
    await waitFor(() => expect(screen.getByRole("button", { name: "测试" })).toBeEnabled());
  });

  it("automatic concurrency off stores 1; splitting off disables both connection boxes keeping their values", async () => {
    renderPage();
    await openSection("下载");
    expect(box("并发下载任务数")).toBeDisabled();
    fireEvent.click(switchOf("自动决定并发数"));
    expect(patches()).toEqual([{ download: { concurrency: 1 } }]);
    await waitFor(() => expect(box("并发下载任务数")).toBeEnabled());
    expect(box("并发下载任务数").value).toBe("1");
    fireEvent.click(switchOf("单文件多连接"));
    expect(box("单文件连接数")).toBeDisabled();
    expect(box("全局连接上限")).toBeDisabled();
    expect([box("单文件连接数").value, box("全局连接上限").value]).toEqual(["16", "32"]);
  });

  it("the source test shows its answer or its failure beside the button", async () => {
    bridge.on("download_source_test", { source: "bmclapi", ms: 42 });
    renderPage();
    await openSection("下载");
    fireEvent.click(screen.getByRole("button", { name: "测试" }));
    expect(await screen.findByText("bmclapi · 42 ms")).toBeInTheDocument();
    bridge.on("download_source_test", () => fail(appError("network", "资源加载失败", "连不上", true)));
    fireEvent.click(screen.getByRole("button", { name: "测试" }));
    expect(await screen.findByText("资源加载失败：连不上")).toBeInTheDocument();
  });

  it.each([
    ["", null],
    ["   ", null],
    ["  /opt/jdk/bin/java ", "/opt/jdk/bin/java"],
  ])("a manual Java path of %j stores %j", async (typed, sent) => {
    stored.java.manualPath = "/old/java";
    renderPage();
    await openSection("Java");
    typeAndLeave("手动指定 Java", typed);
    expect(patches()).toEqual([{ java: { manualPath: sent } }]);
  });

  it("a failed Java scan replaces the list by an error with retry, the title keeps the last count", async () => {
    const two = [
      { path: "/usr/lib/jvm/17/bin/java", version: "17.0.15", major: 17, managed: false },
      { path: "/data/java/21/bin/java", version: "21.0.1", major: 21, managed: true },
    ];
    bridge.on("java_detected", two);
    renderPage();
    await openSection("Java");
    expect(await screen.findByText("本机 Java（2）")).toBeInTheDocument();
    expect(screen.getByText("KVR 管理")).toBeInTheDocument();
    bridge.on("java_detected", () => fail(appError("io", "扫描出错", "目录读不了", true)));
    fireEvent.click(screen.getByRole("button", { name: "重新扫描" }));
    expect(await screen.findByText("扫描出错")).toBeInTheDocument();
    expect(screen.getByText("本机 Java（2）")).toBeInTheDocument();
    bridge.on("java_detected", two.slice(0, 1));
    fireEvent.click(within(screen.getByRole("alert")).getByRole("button", { name: "重试" }));
    expect(await screen.findByText("本机 Java（1）")).toBeInTheDocument();
  });

  it("environment facts name both Javas, major first, joined by a full-width comma", async () => {
    bridge.on("java_detected", [
      { path: "/a", version: "17.0.15", major: 17, managed: false },
      { path: "/b", version: "21.0.1", major: 21, managed: true },
    ]);
    const c = storedConfig();
    c.mirror = { provider: { kind: "custom", value: "https://m.example" }, downloadStrategy: "mirrorFirst", versionStrategy: "officialFirst" };
    c.download.concurrency = 8;
    expect(await environmentFacts(c, { name: "Kavrel", version: "0.1.0", targetOs: "linux", targetArch: "x86_64" })).toBe(
      [
        "Kavrel 0.1.0 · linux/x86_64",
        "下载源：https://m.example · 文件镜像优先 · 列表官方优先",
        "并发：8 个任务",
        "Java：2 个 → 17(17.0.15)，21(21.0.1)",
      ].join("\n"),
    );
    bridge.on("java_detected", () => fail("boom"));
    expect(await environmentFacts(storedConfig(), null)).toBe("下载源：bmclapi · 文件自动 · 列表自动\n并发：自动\nJava：扫描失败");
  });

  it("cancelled export shows no toast; a clear disables every clear button while it runs", async () => {
    bridge.on("config_export", null);
    bridge.on("storage_info", [
      { kind: "http", label: "下载缓存", desc: "版本清单与接口响应", bytes: 2048 },
      { kind: "temp", label: "半截文件", desc: "没下完的分片", bytes: 0 },
      { kind: "skin", label: "皮肤", desc: "地址索引与位图", bytes: 10 },
    ]);
    const clears = bridge.hold("storage_clear");
    renderPage();
    await openSection("高级");
    fireEvent.click(screen.getByRole("button", { name: "导出" }));
    await waitFor(() => expect(bridge.callsOf("config_export")).toHaveLength(1));
    await act(async () => {});
    expect(screen.queryByText(/已导出到/)).toBeNull();
    await screen.findByRole("button", { name: "清理下载缓存" });
    expect(screen.getByRole("button", { name: "清理半截文件" })).toBeDisabled();
    fireEvent.click(screen.getByRole("button", { name: "清理皮肤" }));
    expect(screen.getByRole("button", { name: "清理下载缓存" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "全部清理" })).toBeDisabled();
    await act(async () => clears[0].resolve(null));
    expect(await screen.findByText("缓存已清理")).toBeInTheDocument();
    expect(bridge.callsOf("storage_clear")[0].args).toEqual({ kind: "skin" });
  });

  it("while downloading, the update chip shows the rounded percentage and the check is disabled", async () => {
    const downloading: Partial<UpdateStatus> = { phase: "downloading", currentVersion: "0.1.0", latestVersion: "0.2.0", fraction: 0.426, changelog: [], forced: false, error: null };
    bridge.on("update_status", downloading);
    renderPage();
    await openSection("更新");
    expect(await screen.findByText("下载中 43%")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "检查更新" })).toBeDisabled();
  });
});
