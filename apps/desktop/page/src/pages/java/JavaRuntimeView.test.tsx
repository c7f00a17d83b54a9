import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { Themed } from "../../test/render";
import { MockBridge, appError, fail } from "../../test/mockBridge";
import { taskSnapshot } from "../../test/tasks";
import { ToastHost } from "../../page/toast";
import { DownloadProvider, downloadTaskStore } from "../../providers/download";
import { JavaRuntimeView, REMOVE_CONFIRM_MS, type JavaComponentView } from "./JavaRuntimeView";

const comp = (name: string, over: Partial<JavaComponentView> = {}): JavaComponentView => ({
  name,
  label: `Java ${name}`,
  version: "17.0.8",
  installed: false,
  path: "",
  sizeOnDisk: null,
  systemJava: null,
  ...over,
});

let bridge: MockBridge;
let components: JavaComponentView[];
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  downloadTaskStore.reset();
  components = [
    comp("gamma", { installed: true, path: "/data/java/gamma", sizeOnDisk: 190 * 1048576 }),
    comp("delta", { installed: true, path: "/data/java/delta", systemJava: { major: 21, version: "21.0.2", path: "/usr/bin/java" } }),
    comp("alpha", { systemJava: { major: 8, version: "1.8.0_402", path: "/usr/lib/jvm/8/bin/java" } }),
    comp("beta"),
  ];
  bridge = new MockBridge({
    install_tasks: [],
    java_components: () => components,
    java_detected: [],
    java_install: null,
    java_remove: (a: Record<string, unknown>) => {
      components = components.map((c) => (c.name === a.component ? { ...c, installed: false } : c));
      return null;
    },
  });
});
afterEach(() => {
  bridge.dispose();
  vi.useRealTimers();
});

async function mount() {
  render(
    <Themed>
      <ToastHost>
        <DownloadProvider>
          <JavaRuntimeView />
        </DownloadProvider>
      </ToastHost>
    </Themed>,
  );
  await act(async () => {});
}

const row = (name: string) => within(screen.getByTestId(`java-${name}`));
const buttons = (name: string) => row(name).getAllByRole("button").map((b) => b.textContent);
const flush = () => act(async () => {});

describe("JavaRuntimeView rows", () => {
  it("shows each component's tags, lines and buttons, and the empty detected hint", async () => {
    await mount();
    expect(buttons("gamma")).toEqual(["删除", "重新下载"]);
    expect(row("gamma").getByText("17.0.8 · 190 MB · /data/java/gamma")).toBeInTheDocument();
    // Installed and also on the machine: only the installed tag and no machine line.
    expect(row("delta").getByText("已安装")).toBeInTheDocument();
    expect(row("delta").queryByText("本机已有")).toBeNull();
    expect(row("delta").queryByText(/本机已有 Java/)).toBeNull();
    expect(buttons("delta")).toEqual(["删除", "重新下载"]);
    expect(row("alpha").getByText("本机已有")).toBeInTheDocument();
    expect(row("alpha").getByText("本机已有 Java 8（1.8.0_402）· /usr/lib/jvm/8/bin/java")).toBeInTheDocument();
    expect(buttons("alpha")).toEqual(["仍要下载"]);
    expect(buttons("beta")).toEqual(["下载"]);
    expect(screen.getByText("本机已装 Java（0）")).toBeInTheDocument();
    expect(screen.getByText("没检测到任何 Java。上面卡片里下载一个就能用。")).toBeInTheDocument();
    expect(screen.queryByRole("progressbar")).toBeNull();
  });

  it("a load failure shows the inline error and keeps the lists; its retry loads again", async () => {
    await mount();
    bridge.on("java_detected", fail(appError("io", "读取 Java 列表失败", "探测超时", true)));
    fireEvent.click(screen.getByRole("button", { name: "刷新" }));
    await flush();
    expect(screen.getByRole("alert")).toHaveTextContent("探测超时");
    expect(buttons("beta")).toEqual(["下载"]);
    bridge.on("java_detected", [{ path: "/data/java/gamma/bin/java", version: "17.0.8", major: 17, managed: true }]);
    fireEvent.click(within(screen.getByRole("alert")).getByRole("button", { name: "重试" }));
    await flush();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("KVR 管理")).toBeInTheDocument();
  });
});

describe("JavaRuntimeView removal", () => {
  it("two clicks within 4 s remove; a click after 4 s only asks again", async () => {
    await mount();
    fireEvent.click(row("gamma").getByRole("button", { name: "删除" }));
    expect(buttons("gamma")).toEqual(["确认删除", "重新下载"]);
    await act(async () => void vi.advanceTimersByTime(REMOVE_CONFIRM_MS));
    expect(buttons("gamma")).toEqual(["删除", "重新下载"]);
    fireEvent.click(row("gamma").getByRole("button", { name: "删除" }));
    expect(bridge.callsOf("java_remove")).toHaveLength(0);
    await act(async () => void vi.advanceTimersByTime(REMOVE_CONFIRM_MS - 1));
    fireEvent.click(row("gamma").getByRole("button", { name: "确认删除" }));
    await flush();
    expect(bridge.callsOf("java_remove").map((c) => c.args)).toEqual([{ component: "gamma" }]);
    expect(screen.getByText("已删除 Java gamma")).toBeInTheDocument();
    // The silent reload shows the component as not installed, without the loading strip.
    expect(buttons("gamma")).toEqual(["下载"]);
    expect(bridge.callsOf("java_components")).toHaveLength(2);
  });

  it("the confirmation moves from one component to another", async () => {
    await mount();
    fireEvent.click(row("gamma").getByRole("button", { name: "删除" }));
    fireEvent.click(row("delta").getByRole("button", { name: "删除" }));
    expect(buttons("gamma")[0]).toBe("删除");
    expect(buttons("delta")[0]).toBe("确认删除");
    fireEvent.click(row("gamma").getByRole("button", { name: "删除" }));
    expect(bridge.callsOf("java_remove")).toHaveLength(0);
  });

  it("rejections show their message in a toast", async () => {
    bridge.on("java_remove", fail(appError("io", "删除失败", "文件正被占用")));
    bridge.on("java_install", fail("Command java_install not allowed by ACL"));
    await mount();
    fireEvent.click(row("gamma").getByRole("button", { name: "删除" }));
    fireEvent.click(row("gamma").getByRole("button", { name: "确认删除" }));
    fireEvent.click(row("beta").getByRole("button", { name: "下载" }));
    await flush();
    expect(screen.getByText("删除失败：文件正被占用")).toBeInTheDocument();
    expect(screen.getByText("无法下载 Java beta：Command java_install not allowed by ACL")).toBeInTheDocument();
    bridge.on("java_install", fail(appError("network", "下载失败", "清单读不到")));
    fireEvent.click(row("beta").getByRole("button", { name: "下载" }));
    await flush();
    expect(screen.getByText("无法下载 Java beta：清单读不到")).toBeInTheDocument();
  });
});

describe("JavaRuntimeView downloads", () => {
  it("a running task offers only cancel; its end refreshes the lists once", async () => {
    bridge.on("install_cancel", true);
    await mount();
    fireEvent.click(row("beta").getByRole("button", { name: "下载" }));
    await flush();
    expect(bridge.callsOf("java_install").map((c) => c.args)).toEqual([{ component: "beta" }]);
    act(() => bridge.emit("download://progress", taskSnapshot({ taskId: "j1", versionId: "java:beta", fraction: 0.3 })));
    expect(buttons("beta")).toEqual(["取消"]);
    expect(row("beta").getByText("30%")).toBeInTheDocument();
    const loads = bridge.callsOf("java_components").length;
    act(() =>
      bridge.emit("download://progress", taskSnapshot({ taskId: "j1", versionId: "java:beta", phase: "failed", failed: 1, message: "2 个文件下载失败" })),
    );
    await flush();
    expect(bridge.callsOf("java_components")).toHaveLength(loads + 1);
    expect(row("beta").getByText("2 个文件下载失败")).toBeInTheDocument();
    // The same ended state again changes nothing.
    act(() => bridge.emit("download://progress", taskSnapshot({ taskId: "j2", versionId: "1.20.1", phase: "running" })));
    await flush();
    expect(bridge.callsOf("java_components")).toHaveLength(loads + 1);

    act(() => bridge.emit("download://progress", taskSnapshot({ taskId: "j3", versionId: "java:alpha", startedAtMs: 5 })));
    fireEvent.click(row("alpha").getByRole("button", { name: "取消" }));
    await flush();
    expect(bridge.callsOf("install_cancel").map((c) => c.args)).toEqual([{ taskId: "j3" }]);
  });
});
