import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { Themed } from "../../test/render";
import { MockBridge, appError, fail } from "../../test/mockBridge";
import { ToastHost } from "../../page/toast";
import { cachedCommand, resetCommandCache } from "../../command/cache";
import { DownloadProvider, downloadTaskStore } from "../../providers/download";
import { taskSnapshot } from "../../test/tasks";
import type { TaskProgress } from "../../widgets/TaskSummary";
import { collapseEnterMs } from "./CollapsibleSection";
import DownloadPage from "./DownloadPage";
import { GameDownloadView } from "./GameDownloadView";
import { InstallPanel, SAME_VERSION_PREVIEW_DELAY_MS, type InstallPreview } from "./InstallPanel";
import { loadLoaderKinds, resetLoaderKinds } from "./loaderKinds";
import type { LoaderVersionList } from "./LoaderPicker";
import type { VersionListView } from "./versionList";

const item = (id: string, over: Partial<VersionListView["releases"][0]["items"][0]> = {}) => ({
  id,
  releaseTime: "2017-09-18T08:39:46+00:00",
  kind: "vanilla",
  installed: false,
  installedLoaders: [],
  ...over,
});

const LIST: VersionListView = {
  releases: [
    { key: "1.20", label: "1.20", latest: true, items: [item("1.20.1", { installed: true, installedLoaders: ["Fabric 0.16.5"] })] },
    { key: "1.12", label: "1.12", latest: false, items: [item("1.12.2"), item("1.12.1")] },
  ],
  snapshots: [],
  old: [],
  fools: [],
  // The counts are the native side's, not the number of rows here.
  releaseCount: 812,
  snapshotCount: 7,
  oldCount: 0,
  foolCount: 0,
};

const PREVIEW = (versionId: string, over: Partial<InstallPreview> = {}): InstallPreview => ({
  versionId,
  versionType: "release",
  releaseTime: "2017-09-18T08:39:46+00:00",
  javaMajor: 8,
  mainClass: "net.minecraft.launchwrapper.Launch",
  groups: [
    { kind: "client", label: "客户端", count: 1, size: 10_180_113 },
    { kind: "libraries", label: "依赖库", count: 38, size: 4_194_304 },
    { kind: "assets", label: "资源文件", count: 1230, size: 157_286_400 },
  ],
  totalCount: 1269,
  totalSize: 171_660_817,
  installed: false,
  ...over,
});

const LOADERS = (latest: string | null, stable = true): LoaderVersionList => ({
  kind: "fabric",
  latest,
  groups: [
    {
      key: "0.16.x",
      latest: latest !== null,
      items: [
        { version: "0.16.5", stable, installed: false },
        { version: "0.16.4", stable, installed: false },
      ],
    },
  ],
});

const snap = taskSnapshot;

function Shell({ children }: { children: ReactNode }) {
  return (
    <Themed>
      <ToastHost>
        <DownloadProvider>{children}</DownloadProvider>
      </ToastHost>
    </Themed>
  );
}

let bridge: MockBridge;
beforeEach(() => {
  resetCommandCache();
  resetLoaderKinds();
  downloadTaskStore.reset();
  bridge = new MockBridge({ install_tasks: [], install_forget: null });
});
afterEach(() => {
  bridge.dispose();
  vi.useRealTimers();
});

describe("download page frame", () => {
  it("lists the five sections, starts at the game versions and shows the placeholder for the rest", async () => {
    bridge.on("version_list", LIST);
    render(<DownloadPage />, { wrapper: Shell });
    const nav = screen.getByRole("navigation", { name: "下载分类" });
    const entries = within(nav).getAllByRole("button");
    expect(entries.map((e) => e.textContent)).toEqual(["游戏", "Java 运行环境", "整合包待实现", "Mod", "资源包 / 光影待实现"]);
    expect(within(nav).getByRole("button", { name: "游戏" })).toHaveAttribute("aria-current", "page");
    await screen.findByText("正式版");

    fireEvent.click(within(nav).getByRole("button", { name: /整合包/ }));
    expect(await screen.findByText("这一分类还没实现")).toBeInTheDocument();
    expect(within(nav).getByRole("button", { name: /整合包/ })).toHaveAttribute("aria-current", "page");
  });

  it.each([
    [0, 160],
    [1, 187],
    [5, 267],
    [10, 317],
    [30, 420],
    [100, 420],
  ])("a body of %s rows opens in %s ms", (count, ms) => expect(collapseEnterMs(count)).toBe(ms));
});

describe("version tree", () => {
  it("paints a cached list at once, still asks in the background, and reloads forced after a finished task", async () => {
    bridge.on("version_list", LIST);
    await cachedCommand("version_list");
    render(<GameDownloadView />, { wrapper: Shell });
    // Shown from the cache: no spinner, the counts of the view's own count fields; the background
    // request is answered by the cache within its lifetime.
    expect(screen.queryByLabelText("加载中")).toBeNull();
    const releases = screen.getByRole("button", { name: /正式版/ });
    expect(within(releases).getByTestId("count-badge")).toHaveTextContent("812");
    await act(async () => {});
    expect(bridge.callsOf("version_list")).toHaveLength(1);

    // Any task turning done (here a Java runtime) forces a new list, shown as a refresh.
    const held = bridge.hold("version_list");
    act(() => bridge.emit("download://progress", snap({ taskId: "j", versionId: "java:jre-legacy", phase: "running" })));
    act(() => bridge.emit("download://progress", snap({ taskId: "j", versionId: "java:jre-legacy", phase: "done" })));
    await waitFor(() => expect(held).toHaveLength(1));
    expect(bridge.callsOf("version_list").at(-1)!.args).toEqual({ force: true });
    expect(screen.getByLabelText("正在刷新")).toBeInTheDocument();
    await act(async () => held[0].resolve({ ...LIST, releaseCount: 813 }));
    expect(screen.queryByLabelText("正在刷新")).toBeNull();
    expect(within(releases).getByTestId("count-badge")).toHaveTextContent("813");
  });

  it("opens sections and groups by their headers, builds rows only when open, and selects a row", async () => {
    bridge.on("version_list", LIST).on("install_preview", ({ versionId }: Record<string, unknown>) => PREVIEW(String(versionId), { installed: true }));
    render(<GameDownloadView />, { wrapper: Shell });
    const releases = await screen.findByRole("button", { name: /正式版/ });
    expect(screen.queryByRole("button", { name: /^1\.12/ })).toBeNull();
    fireEvent.click(releases);
    expect(releases).toHaveAttribute("aria-expanded", "true");
    const group = screen.getByRole("button", { name: /^1\.12/ });
    expect(within(group).getByTestId("count-badge")).toHaveTextContent("2");
    expect(screen.queryByRole("option", { name: /1\.12\.2/ })).toBeNull();
    fireEvent.click(group);
    fireEvent.click(screen.getByRole("button", { name: /^1\.20/ }));
    const installedRow = screen.getByRole("option", { name: /1\.20\.1/ });
    expect(within(installedRow).getByText("已安装")).toBeInTheDocument();
    expect(within(installedRow).getByText("已安装 Fabric 0.16.5")).toBeInTheDocument();

    // The installed state comes from the list: the panel offers repair.
    fireEvent.click(installedRow);
    expect(installedRow).toHaveAttribute("aria-selected", "true");
    expect(await screen.findByRole("button", { name: "校验并修复" })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "关闭" }));
    expect(installedRow).toHaveAttribute("aria-selected", "false");
  });

  it("shows a failed first load as a page error whose retry is forced, and keeps a list when a refresh fails", async () => {
    bridge.on("version_list", fail(appError("network", "连不上版本清单", "超时", true)));
    render(<GameDownloadView />, { wrapper: Shell });
    expect(await screen.findByText("连不上版本清单")).toBeInTheDocument();
    bridge.on("version_list", LIST);
    fireEvent.click(screen.getByRole("button", { name: "重试" }));
    await screen.findByText("正式版");
    expect(bridge.callsOf("version_list").at(-1)!.args).toEqual({ force: true });

    bridge.on("version_list", fail(appError("network", "连不上版本清单", "超时", true)));
    act(() => bridge.emit("download://progress", snap({ phase: "running" })));
    act(() => bridge.emit("download://progress", snap({ phase: "done" })));
    await waitFor(() => expect(bridge.callsOf("version_list")).toHaveLength(3));
    await waitFor(() => expect(screen.queryByLabelText("正在刷新")).toBeNull());
    expect(screen.getByText("正式版")).toBeInTheDocument();
    expect(screen.queryByText("连不上版本清单")).toBeNull();
  });
});

function Panel({ versionId, installed = false }: { versionId: string | null; installed?: boolean }) {
  return <InstallPanel open={versionId !== null} versionId={versionId} installed={installed} onClose={() => {}} />;
}

async function pickKind(label: string) {
  fireEvent.mouseDown(screen.getByRole("combobox", { name: "加载器" }));
  fireEvent.click(await screen.findByRole("option", { name: label }));
}

const lastPreviewArgs = () => bridge.callsOf("install_preview").at(-1)?.args;

describe("install panel", () => {
  beforeEach(() => {
    bridge
      .on("install_preview", ({ versionId, loader }: Record<string, unknown>) =>
        PREVIEW(loader ? `${String(versionId)}-fabric-${(loader as { version: string }).version}` : String(versionId)),
      )
      .on("loader_kinds", [
        { kind: "fabric", label: "Fabric" },
        { kind: "forge", label: "Forge" },
        { kind: "neoforge", label: "NeoForge" },
      ]);
  });

  it("shows the preview's facts, groups and total", async () => {
    render(<Panel versionId="1.12.2" />, { wrapper: Shell });
    expect(await screen.findByText("net.minecraft.launchwrapper.Launch")).toBeInTheDocument();
    expect(screen.getByText("2017-09-18")).toBeInTheDocument();
    expect(screen.getByText("Java 8")).toBeInTheDocument();
    const rows = document.querySelectorAll("[data-preview-group]");
    expect([...rows].map((r) => r.textContent)).toEqual(["客户端19.7 MB", "依赖库384.0 MB", "资源文件1230150 MB"]);
    expect(screen.getByTestId("preview-total")).toHaveTextContent("1269 个 · 164 MB");
    expect(lastPreviewArgs()).toEqual({ versionId: "1.12.2", loader: null, force: false });
    expect(screen.getByRole("button", { name: "安装" })).toBeEnabled();
  });

  it("takes the latest loader version, previews and installs with it, and follows the loader's own version id", async () => {
    await loadLoaderKinds();
    bridge.on("loader_versions", LOADERS("0.16.5"));
    const started = bridge.hold("install_start");
    render(<Panel versionId="1.12.2" />, { wrapper: Shell });
    await screen.findByText("合计");
    await pickKind("Fabric");
    expect(await screen.findByRole("button", { name: "安装 Fabric 0.16.5" })).toBeInTheDocument();
    expect(bridge.callsOf("loader_versions")[0].args).toEqual({ kind: "fabric", game: "1.12.2", force: false });
    await waitFor(() => expect(lastPreviewArgs()).toEqual({ versionId: "1.12.2", loader: { kind: "fabric", version: "0.16.5" }, force: false }));
    // The open group is the one holding the chosen version.
    expect(screen.getByRole("option", { name: /0\.16\.5/ })).toHaveAttribute("aria-selected", "true");

    fireEvent.click(screen.getByRole("button", { name: "安装 Fabric 0.16.5" }));
    const busy = await screen.findByRole("button", { name: "正在准备清单…" });
    expect(busy).toBeDisabled();
    await waitFor(() => expect(started).toHaveLength(1));
    expect(bridge.callsOf("install_start")[0].args).toEqual({ versionId: "1.12.2", loader: { kind: "fabric", version: "0.16.5" } });
    await act(async () => started[0].resolve(snap({ versionId: "1.12.2-fabric-0.16.5", title: "1.12.2 Fabric" })));
    // Followed under the loader's version id, not the game's.
    const cancel = await screen.findByRole("button", { name: "取消安装" });
    bridge.on("install_cancel", true);
    fireEvent.click(cancel);
    expect(await screen.findByRole("button", { name: "重试（只补缺失文件）" })).toBeInTheDocument();
    expect(screen.getByText("已取消，已完成的文件保留")).toBeInTheDocument();
  });

  it("stays vanilla while the loader list has no stable version, until a version is clicked", async () => {
    await loadLoaderKinds();
    bridge.on("loader_versions", LOADERS(null, false));
    render(<Panel versionId="1.12.2" />, { wrapper: Shell });
    await screen.findByText("合计");
    await pickKind("Fabric");
    // No version is chosen, so no group opens by itself.
    fireEvent.click(await screen.findByRole("button", { name: /0\.16\.x/ }));
    expect(await screen.findAllByText("测试版")).toHaveLength(2);
    expect(screen.getByRole("button", { name: "安装" })).toBeInTheDocument();
    expect(bridge.callsOf("install_preview").every((c) => c.args.loader === null)).toBe(true);
    fireEvent.click(screen.getByRole("option", { name: /0\.16\.4/ }));
    expect(await screen.findByRole("button", { name: "安装 Fabric 0.16.4" })).toBeInTheDocument();
  });

  it.each([
    ["an empty list", { kind: "fabric", latest: null, groups: [] }, "该版本没有 Fabric 支持"],
    ["a command not built yet", fail(appError("unsupported", "功能尚未实现", "命令 loader_versions 还没有实现")), "命令 loader_versions 还没有实现"],
  ])("shows %s in the picker and keeps installing vanilla", async (_name, answer, text) => {
    bridge.on("loader_versions", answer);
    render(<Panel versionId="1.12.2" />, { wrapper: Shell });
    await screen.findByText("合计");
    await pickKind("Fabric");
    expect(await screen.findByText(text)).toBeInTheDocument();
    // An error that is not retryable offers no retry.
    expect(screen.queryByRole("button", { name: "重试" })).toBeNull();
    expect(screen.getByRole("button", { name: "安装" })).toBeEnabled();
  });

  it("retries a failed loader list, and a failed preview keeps the picker usable", async () => {
    bridge.on("loader_versions", fail(appError("network", "拿不到", "超时", true)));
    bridge.on("install_preview", fail(appError("network", "无法生成安装清单", "清单超时", false)));
    render(<Panel versionId="1.12.2" />, { wrapper: Shell });
    expect(await screen.findByText("清单超时")).toBeInTheDocument();
    await pickKind("Fabric");
    expect(await screen.findByText("拿不到")).toBeInTheDocument();
    bridge.on("loader_versions", LOADERS("0.16.5"));
    fireEvent.click(screen.getByRole("button", { name: "重试" }));
    expect(await screen.findByRole("option", { name: /0\.16\.5/ })).toBeInTheDocument();
  });

  it("keeps the loader choice for the version it was made for", async () => {
    await loadLoaderKinds();
    bridge.on("loader_versions", LOADERS("0.16.5"));
    const { rerender } = render(<Panel versionId="1.12.2" />, { wrapper: Shell });
    await screen.findByText("合计");
    await pickKind("Fabric");
    await screen.findByRole("button", { name: "安装 Fabric 0.16.5" });
    rerender(<Panel versionId="1.20.1" />);
    expect(await screen.findByRole("button", { name: "安装" })).toBeInTheDocument();
    expect(screen.getByRole("combobox", { name: "加载器" })).toHaveTextContent("原版");
    rerender(<Panel versionId="1.12.2" />);
    expect(await screen.findByRole("button", { name: "安装 Fabric 0.16.5" })).toBeInTheDocument();
  });

  it("debounces loader changes within one version and keeps the old preview meanwhile", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    bridge.on("loader_versions", LOADERS("0.16.5"));
    render(<Panel versionId="1.12.2" />, { wrapper: Shell });
    await act(async () => void vi.advanceTimersByTime(0));
    await act(async () => {});
    expect(screen.getByText("合计")).toBeInTheDocument();
    fireEvent.mouseDown(screen.getByRole("combobox", { name: "加载器" }));
    fireEvent.click(screen.getByRole("option", { name: "Fabric" }));
    await act(async () => {});
    await act(async () => {});
    expect(screen.getByText("合计")).toBeInTheDocument();
    const before = bridge.callsOf("install_preview").length;
    await act(async () => void vi.advanceTimersByTime(SAME_VERSION_PREVIEW_DELAY_MS - 1));
    expect(bridge.callsOf("install_preview")).toHaveLength(before);
    await act(async () => void vi.advanceTimersByTime(1));
    expect(bridge.callsOf("install_preview")).toHaveLength(before + 1);
    expect(lastPreviewArgs()!.loader).toEqual({ kind: "fabric", version: "0.16.5" });
  });

  it("shows a refused start above the button and lets it be pressed again", async () => {
    bridge.on("install_start", fail(appError("io", "无法开始安装", "磁盘满了")));
    render(<Panel versionId="1.12.2" />, { wrapper: Shell });
    await screen.findByText("合计");
    fireEvent.click(screen.getByRole("button", { name: "安装" }));
    expect(await screen.findByText("磁盘满了")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "安装" })).toBeEnabled();
    expect(downloadTaskStore.sorted).toHaveLength(0);
  });

  it("turns to repair as soon as the followed task is done", async () => {
    render(<Panel versionId="1.12.2" />, { wrapper: Shell });
    await screen.findByText("合计");
    act(() => bridge.emit("download://progress", snap({ phase: "running" })));
    expect(await screen.findByRole("button", { name: "取消安装" })).toBeInTheDocument();
    const previews = bridge.callsOf("install_preview").length;
    act(() => bridge.emit("download://progress", snap({ phase: "done", doneBytes: 1000, fraction: 1 })));
    expect(await screen.findByRole("button", { name: "校验并修复" })).toBeInTheDocument();
    // The preview is asked again (from the cache within its lifetime, so no native call).
    await act(async () => {});
    expect(bridge.callsOf("install_preview")).toHaveLength(previews);
  });
});
