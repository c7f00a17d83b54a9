import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MockBridge, appError, fail } from "../test/mockBridge";
import { cachedCommand, invalidateCommandCache, peekCachedCommand, resetCommandCache } from "./cache";
import { toAppError } from "./appError";

let bridge: MockBridge;
let served = 0;

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000, toFake: ["Date"] });
  resetCommandCache();
  served = 0;
  bridge = new MockBridge({
    loader_versions: (args: Record<string, unknown>) => ({ n: ++served, args }),
    resource_files: () => ({ n: ++served }),
    resource_file_groups: () => ({ n: ++served }),
  });
});

afterEach(() => {
  bridge.dispose();
  vi.useRealTimers();
});

describe("cachedCommand", () => {
  it("serves a 299,999 ms old entry and fetches again at 300,000 ms", async () => {
    await cachedCommand("loader_versions", { kind: "fabric", game: "1.20.1" });
    vi.setSystemTime(1_000_000 + 299_999);
    expect(await cachedCommand("loader_versions", { kind: "fabric", game: "1.20.1" })).toMatchObject({ n: 1 });
    expect(bridge.callsOf("loader_versions")).toHaveLength(1);
    vi.setSystemTime(1_000_000 + 300_000);
    expect(await cachedCommand("loader_versions", { kind: "fabric", game: "1.20.1" })).toMatchObject({ n: 2 });
    expect(bridge.callsOf("loader_versions")).toHaveLength(2);
  });

  it("shares one entry whatever the argument order, and sends force false", async () => {
    await cachedCommand("loader_versions", { kind: "forge", game: "1.12.2" });
    await cachedCommand("loader_versions", { game: "1.12.2", kind: "forge" });
    expect(bridge.callsOf("loader_versions")).toEqual([
      { cmd: "loader_versions", args: { kind: "forge", game: "1.12.2", force: false } },
    ]);
    expect(peekCachedCommand("loader_versions", { game: "1.12.2", kind: "forge" })).toMatchObject({ n: 1 });
  });

  it("shares a call in flight, also with a forced call", async () => {
    const held = bridge.hold("version_list");
    const a = cachedCommand("version_list");
    const b = cachedCommand("version_list");
    const c = cachedCommand("version_list", {}, { force: true });
    await vi.waitFor(() => expect(held).toHaveLength(1));
    held[0].resolve({ releases: [] });
    expect(await Promise.all([a, b, c])).toEqual([{ releases: [] }, { releases: [] }, { releases: [] }]);
    expect(bridge.callsOf("version_list")).toHaveLength(1);
  });

  it("refetches a fresh entry when forced", async () => {
    await cachedCommand("loader_versions", { kind: "fabric", game: "1.20.1" });
    const r = await cachedCommand("loader_versions", { kind: "fabric", game: "1.20.1" }, { force: true });
    expect(r).toMatchObject({ n: 2 });
    expect(bridge.callsOf("loader_versions")[1].args.force).toBe(true);
  });

  it("never stores a failure, and every sharer gets the same rejection", async () => {
    const err = appError("network", "网络错误", "连不上", true);
    bridge.on("version_list", () => fail(err));
    const [a, b] = await Promise.allSettled([cachedCommand("version_list"), cachedCommand("version_list")]);
    expect(a).toEqual({ status: "rejected", reason: err });
    expect(b).toEqual({ status: "rejected", reason: err });
    expect(peekCachedCommand("version_list")).toBeUndefined();
    bridge.on("version_list", { ok: 1 });
    expect(await cachedCommand("version_list")).toEqual({ ok: 1 });
    expect(bridge.callsOf("version_list")).toHaveLength(2);
  });

  it("invalidates exactly one command, while a call in flight still stores its result", async () => {
    await cachedCommand("resource_files", { source: "modrinth", id: "a", versionId: "1.20.1" });
    await cachedCommand("resource_file_groups", { source: "modrinth", id: "a" });
    const held = bridge.hold("resource_files");
    const pending = cachedCommand("resource_files", { source: "modrinth", id: "b", versionId: "1.20.1" });
    invalidateCommandCache("resource_files");
    expect(peekCachedCommand("resource_files", { source: "modrinth", id: "a", versionId: "1.20.1" })).toBeUndefined();
    expect(peekCachedCommand("resource_file_groups", { source: "modrinth", id: "a" })).toBeDefined();
    await vi.waitFor(() => expect(held).toHaveLength(1));
    held[0].resolve({ late: true });
    await pending;
    expect(peekCachedCommand("resource_files", { source: "modrinth", id: "b", versionId: "1.20.1" })).toEqual({ late: true });
  });
});

describe("toAppError", () => {
  it("keeps an AppError and turns a bridge text into a retryable unknown error", () => {
    const e = appError("unsupported", "功能尚未实现", "还没有");
    expect(toAppError(e, "失败")).toBe(e);
    expect(toAppError("Command nope not found", "加载失败")).toEqual({
      code: "unknown",
      title: "加载失败",
      message: "Command nope not found",
      retryable: true,
    });
  });
});
