import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { Themed } from "../../test/render";
import { MockBridge, appError, fail } from "../../test/mockBridge";
import { taskSnapshot } from "../../test/tasks";
import { resetCommandCache } from "../../command/cache";
import { NestedTitle } from "../../test/NestedTitle";
import { ToastHost } from "../../page/toast";
import { DownloadProvider, downloadTaskStore } from "../../providers/download";
import { ModDetailView } from "./ModDetailView";
import type { InstallTarget, ResourceDependency, ResourceFile, ResourceHit, VersionLineList } from "./types";

const hitOf = (id: string, title: string): ResourceHit => ({
  source: "modrinth",
  id,
  url: "",
  title,
  description: "",
  author: "",
  iconUrl: null,
  downloads: 10,
  updated: "2024-01-01T00:00:00Z",
  loaders: ["fabric"],
});

const file = (fileId: string, over: Partial<ResourceFile> = {}): ResourceFile => ({
  fileId,
  versionNumber: `v-${fileId}`,
  filename: `${fileId}.jar`,
  size: 2048,
  sha1: null,
  url: `https://cdn.example/${fileId}.jar`,
  published: "2024-03-01T00:00:00Z",
  releaseType: "release",
  gameVersions: ["1.20.1"],
  loaders: ["fabric"],
  dependencyCount: 0,
  ...over,
});

const fabric: InstallTarget = { versionId: "1.20.1-fabric", gameVersion: "1.20.1", loader: "fabric", lastPlayedMs: 2, installed: false };
const forge: InstallTarget = { versionId: "1.20.1-forge", gameVersion: "1.20.1", loader: "forge", lastPlayedMs: 1, installed: true };
const api = hitOf("fabric-api", "Fabric API");
const dep = (over: Partial<ResourceDependency> = {}): ResourceDependency => ({
  project: api,
  relation: "required",
  file: file("api-1"),
  installed: false,
  reason: null,
  ...over,
});

const groups: VersionLineList = {
  total: 3,
  lines: [
    {
      label: "1.20",
      count: 3,
      versions: [
        { label: "1.20.1", items: [file("f-fab", { dependencyCount: 1 }), file("f-forge", { loaders: ["Forge"] })] },
        { label: "1.20", items: [file("f-old", { loaders: ["forge"] })] },
      ],
    },
  ],
};

let bridge: MockBridge;
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  resetCommandCache();
  downloadTaskStore.reset();
  bridge = new MockBridge({
    install_tasks: [],
    install_forget: null,
    resource_project: { ...hitOf("sodium", "Sodium"), body: "", categories: [], gallery: [], links: [] },
    resource_targets: [fabric, forge],
    resource_install_targets: [fabric, forge],
    resource_files: (a: Record<string, unknown>) =>
      a.versionId === fabric.versionId
        ? { items: [file("s-2", { dependencyCount: 1 }), file("s-1", { releaseType: "beta" })], defaultFileId: "s-2", dependencies: [dep()], truncated: false }
        : { items: [file("s-9")], defaultFileId: "s-9", dependencies: [], truncated: false },
    resource_file_groups: groups,
    resource_dependencies: [dep({ relation: "optional" })],
    resource_install: null,
    pick_folder: "/home/me/mods",
  });
});
afterEach(() => {
  bridge.dispose();
  vi.useRealTimers();
});

const flush = async () => {
  for (let i = 0; i < 6; i++) await act(async () => {});
};
const pass = async (ms: number) => {
  await act(async () => void vi.advanceTimersByTime(ms));
  await flush();
};

async function mount(item = hitOf("sodium", "Sodium")) {
  render(
    <Themed>
      <ToastHost>
        <DownloadProvider>
          <NestedTitle />
          <ModDetailView item={item} />
        </DownloadProvider>
      </ToastHost>
    </Themed>,
  );
  await flush();
}

const drawer = () => within(screen.getByTestId("side-drawer"));
const main = () => drawer().getAllByRole("button").at(-1) as HTMLElement;
const card = (text: string) => screen.getByText(text, { selector: "div" }).closest("button") as HTMLElement;
const args = (cmd: string) => bridge.callsOf(cmd).map((c) => c.args);
const emit = (over: Parameters<typeof taskSnapshot>[0]) => act(() => bridge.emit("download://progress", taskSnapshot(over)));

describe("ModDetailView automatic mode", () => {
  it("choosing a version loads its files, picks the suggested one and shows its dependencies without another request", async () => {
    await mount();
    expect(screen.getByTestId("side-drawer")).toHaveAttribute("data-open", "false");
    fireEvent.click(card("1.20.1 · Fabric"));
    await flush();
    expect(args("resource_files")).toEqual([{ source: "modrinth", id: "sodium", versionId: "1.20.1-fabric", force: false }]);
    expect(screen.getByTestId("side-drawer")).toHaveAttribute("data-open", "true");
    expect(drawer().getByText("s-2.jar")).toBeInTheDocument();
    expect(drawer().getByRole("button", { name: /v-s-2/ })).toHaveAttribute("aria-pressed", "true");
    expect(drawer().getByText("依赖（1）")).toBeInTheDocument();
    expect(bridge.callsOf("resource_dependencies")).toHaveLength(0);
    // Another file asks for its own dependencies.
    fireEvent.click(drawer().getByRole("button", { name: /v-s-1/ }));
    await flush();
    expect(args("resource_dependencies")).toEqual([
      { source: "modrinth", id: "sodium", fileId: "s-1", targetVersionId: "1.20.1-fabric", force: false },
    ]);
    // A version that already has the mod: "已安装", disabled, whatever file is chosen.
    fireEvent.click(card("1.20.1 · Forge"));
    await flush();
    expect(main()).toHaveTextContent("已安装");
    expect(main()).toBeDisabled();
  });

  it("installs the chosen file, follows its task, and refreshes when it is done", async () => {
    await mount();
    fireEvent.click(card("1.20.1 · Fabric"));
    await flush();
    fireEvent.click(main());
    await flush();
    expect(args("resource_install")).toEqual([
      { source: "modrinth", id: "sodium", fileId: "s-2", targetVersionId: "1.20.1-fabric", targetDir: null },
    ]);
    expect(main()).toHaveTextContent("已开始");
    expect(main()).toBeDisabled();
    emit({ taskId: "m1", versionId: "mod:s-2", target: "1.20.1-fabric", fraction: 0.3, title: "s-2.jar" });
    expect(drawer().getByText("下载中 30%")).toBeInTheDocument();
    expect(drawer().getByText("30%")).toBeInTheDocument();
    const targetLoads = bridge.callsOf("resource_targets").length;
    emit({ taskId: "m1", versionId: "mod:s-2", target: "1.20.1-fabric", phase: "done", fraction: 1, title: "s-2.jar" });
    await flush();
    expect(bridge.callsOf("resource_targets")).toHaveLength(targetLoads + 1);
    expect(drawer().getByText("已完成")).toBeInTheDocument();
    expect(main()).toHaveTextContent("下载");
    expect(main()).toBeEnabled();
  });

  it("a refused install shows the native error in the drawer and frees the button", async () => {
    bridge.on("resource_install", fail(appError("validation", "这个文件已经装过了", "s-2.jar 已在 mods 文件夹里", false, "要重新下载，请先把那个文件删掉")));
    await mount();
    fireEvent.click(card("1.20.1 · Fabric"));
    await flush();
    fireEvent.click(main());
    await flush();
    expect(drawer().getByRole("alert")).toHaveTextContent("这个文件已经装过了");
    expect(drawer().getByRole("alert")).toHaveTextContent("要重新下载，请先把那个文件删掉");
    expect(main()).toHaveTextContent("下载");
    expect(main()).toBeEnabled();
  });

  it("without a version that takes mods it offers manual mode", async () => {
    bridge.on("resource_targets", []);
    await mount();
    expect(screen.getByText("本地没有能装这个 Mod 的版本")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "手动安装（自己选版本）" }));
    await pass(100);
    expect(screen.getByRole("button", { name: "退出" })).toBeInTheDocument();
    expect(bridge.callsOf("resource_file_groups")).toHaveLength(1);
  });
});

describe("ModDetailView manual mode", () => {
  async function manual() {
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "手动安装" }));
    await pass(100);
    fireEvent.click(screen.getByRole("button", { name: /^1\.20\b.*3$/ }));
    fireEvent.click(screen.getByRole("button", { name: /^1\.20\.1\s*2$/ }));
  }

  it("a file with dependencies awaits a version; a folder starts at once and hides the dependencies", async () => {
    await manual();
    fireEvent.click(screen.getByRole("button", { name: /v-f-fab/ }));
    await flush();
    expect(drawer().getByText("装到哪")).toBeInTheDocument();
    // Asked for with no version; until that answer is held for a version the area waits.
    expect(args("resource_dependencies").at(-1)).toMatchObject({ fileId: "f-fab", targetVersionId: null });
    expect(within(drawer().getByTestId("dependency-area")).getByText("依赖")).toBeInTheDocument();
    expect(within(drawer().getByTestId("dependency-area")).getByRole("progressbar")).toBeInTheDocument();
    expect(main()).toBeDisabled();
    fireEvent.click(drawer().getByRole("button", { name: /1\.20\.1 · Fabric$/ }));
    await flush();
    expect(args("resource_dependencies").at(-1)).toMatchObject({ fileId: "f-fab", targetVersionId: "1.20.1-fabric" });
    expect(drawer().getByText("依赖（1）")).toBeInTheDocument();
    expect(main()).toBeEnabled();

    fireEvent.click(drawer().getByRole("button", { name: "自定义文件夹" }));
    await flush();
    expect(args("resource_install").at(-1)).toEqual({
      source: "modrinth",
      id: "sodium",
      fileId: "f-fab",
      targetVersionId: null,
      targetDir: "/home/me/mods",
    });
    expect(drawer().queryByTestId("dependency-area")).toBeNull();
    expect(drawer().getByRole("button", { name: /1\.20\.1 · Fabric$/ })).toHaveAttribute("aria-pressed", "false");
    // Choosing a version again makes it the target.
    fireEvent.click(drawer().getByRole("button", { name: /1\.20\.1 · Forge$/ }));
    await flush();
    expect(drawer().getByTestId("dependency-area")).toBeInTheDocument();
    fireEvent.click(main());
    await flush();
    expect(args("resource_install").at(-1)).toMatchObject({ fileId: "f-fab", targetVersionId: "1.20.1-forge", targetDir: null });
  });

  it("the loader filter offers only loaders the files list and drops a file choice it hides", async () => {
    await manual();
    const filters = () => screen.getAllByRole("radio").map((r) => r.textContent);
    expect(filters()).toEqual(["全部", "Fabric", "Forge"]);
    fireEvent.click(screen.getByRole("button", { name: /v-f-fab/ }));
    await flush();
    fireEvent.click(screen.getByRole("radio", { name: "Forge" }));
    await flush();
    expect(screen.getByTestId("side-drawer")).toHaveAttribute("data-open", "false");
    expect(screen.queryByRole("button", { name: /v-f-fab/ })).toBeNull();
    // The counts follow the filter; the case of a file's loader does not matter.
    expect(screen.getByRole("button", { name: /^1\.20\b.*2$/ })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: /v-f-forge/ })).toBeInTheDocument();
  });

  it("switching modes keeps the choices and asks for the groups only once", async () => {
    await manual();
    fireEvent.click(screen.getByRole("button", { name: /v-f-forge/ }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "退出" }));
    await pass(100);
    fireEvent.click(card("1.20.1 · Fabric"));
    await flush();
    fireEvent.click(drawer().getByRole("button", { name: /v-s-1/ }));
    fireEvent.click(screen.getByRole("button", { name: "手动安装" }));
    await pass(100);
    expect(drawer().getByText("f-forge.jar")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "退出" }));
    await pass(100);
    // Back in automatic mode the suggested file is chosen anew, from the cache.
    expect(drawer().getByRole("button", { name: /v-s-2/ })).toHaveAttribute("aria-pressed", "true");
    expect(bridge.callsOf("resource_file_groups")).toHaveLength(1);
    expect(bridge.callsOf("resource_files")).toHaveLength(1);
  });
});

describe("ModDetailView dependencies", () => {
  it("incompatible and unfit dependencies offer no install; a fit one opens for the same target and closes once installed", async () => {
    bridge.on("resource_files", {
      items: [file("s-2", { dependencyCount: 3 })],
      defaultFileId: "s-2",
      truncated: false,
      dependencies: [
        dep(),
        dep({ project: hitOf("optifine", "OptiFine"), relation: "incompatible", file: null }),
        dep({ project: hitOf("old", "Old Lib"), relation: "optional", file: null, reason: "没有适合 1.20.1 的文件" }),
      ],
    });
    await mount();
    fireEvent.click(card("1.20.1 · Fabric"));
    await flush();
    const rows = drawer().getAllByTestId("dependency-row");
    expect(within(rows[1]).getAllByText("不兼容")).toHaveLength(2);
    expect(within(rows[1]).queryByRole("button")).toBeNull();
    expect(within(rows[2]).getByText("无兼容文件")).toBeInTheDocument();
    expect(within(rows[2]).queryByRole("button")).toBeNull();

    bridge.on("resource_files", (a: Record<string, unknown>) => ({
      items: [file(`api-for-${a.id}`)],
      defaultFileId: `api-for-${a.id}`,
      dependencies: [],
      truncated: false,
    }));
    fireEvent.click(within(rows[0]).getByRole("button", { name: "前往安装" }));
    await pass(200);
    expect(screen.getByTestId("back")).toHaveTextContent("Fabric API");
    // The nested view starts on the same version and installs into it.
    expect(args("resource_files").at(-1)).toMatchObject({ id: "fabric-api", versionId: "1.20.1-fabric" });
    fireEvent.click(main());
    await flush();
    expect(args("resource_install").at(-1)).toMatchObject({ id: "fabric-api", fileId: "api-for-fabric-api", targetVersionId: "1.20.1-fabric" });
    emit({ taskId: "d1", versionId: "mod:api-for-fabric-api", target: "1.20.1-fabric" });
    bridge.on("resource_files", {
      items: [file("s-2", { dependencyCount: 1 })],
      defaultFileId: "s-2",
      truncated: false,
      dependencies: [dep()],
    });
    bridge.on("resource_dependencies", [dep({ installed: true })]);
    emit({ taskId: "d1", versionId: "mod:api-for-fabric-api", target: "1.20.1-fabric", phase: "done", fraction: 1 });
    await pass(200);
    expect(screen.queryByTestId("back")).toBeNull();
    expect(within(drawer().getAllByTestId("dependency-row")[0]).getByText("已安装")).toBeInTheDocument();
  });
});
