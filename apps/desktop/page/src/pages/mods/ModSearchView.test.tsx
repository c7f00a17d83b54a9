import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { Themed } from "../../test/render";
import { MockBridge, appError, fail } from "../../test/mockBridge";
import { resetCommandCache } from "../../command/cache";
import { NestedTitle } from "../../test/NestedTitle";
import { ModSearchView } from "./ModSearchView";
import type { ResourceHit, ResourceSearchPage } from "./types";

const hit = (source: string, n: number, tag = ""): ResourceHit => ({
  source,
  id: `${tag}p${n}`,
  url: `https://example.invalid/${n}`,
  title: `${tag}Mod ${n}`,
  description: n % 2 ? `描述 ${n}` : "",
  author: n % 3 ? `作者${n}` : "",
  iconUrl: null,
  downloads: 1000 * n,
  updated: "2024-05-01T00:00:00Z",
  loaders: ["fabric"],
});

/** A platform of `total` projects answering pages of 20. */
function pageOf(args: Record<string, unknown>, total: number, tag = ""): ResourceSearchPage {
  const offset = Number(args.offset);
  const items = Array.from({ length: Math.max(0, Math.min(20, total - offset)) }, (_, i) =>
    hit(String(args.source), offset + i, tag),
  );
  return { items, total, offset, hasMore: items.length === 20 && offset + 20 < total };
}

// jsdom lays nothing out: the result area is `visible` px tall and each card takes 80 px.
let visible = 600;
const CARD = 80;
function layout() {
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.dataset.testid === "mod-results" ? visible : 0;
  });
  vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.dataset.testid === "mod-results" ? this.querySelectorAll("[data-testid=mod-card]").length * CARD : 0;
  });
}

let bridge: MockBridge;
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  resetCommandCache();
  visible = 600;
  layout();
  bridge = new MockBridge({
    mod_version_lines: ["1.21", "1.20"],
    mod_search: (a: Record<string, unknown>) => pageOf(a, 45),
  });
});
afterEach(() => {
  bridge.dispose();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function mount() {
  render(
    <Themed>
      <NestedTitle />
      <ModSearchView />
    </Themed>,
  );
  await act(async () => {});
}

const searches = () => bridge.callsOf("mod_search").map((c) => c.args);
const cards = () => screen.queryAllByTestId("mod-card");
const titles = () => cards().map((c) => within(c).getByText(/Mod \d+/).textContent);
const results = () => screen.getByTestId("mod-results");
const scrollToBottom = async () => {
  const el = results();
  el.scrollTop = el.scrollHeight - el.clientHeight;
  fireEvent.scroll(el);
  await act(async () => {});
};
// Fake timers stop testing-library's waiting; a page chain settles within a few rounds of promises.
async function settle() {
  for (let i = 0; i < 10; i++) await act(async () => {});
}
async function choose(label: string, option: string) {
  fireEvent.mouseDown(screen.getByRole("combobox", { name: label }));
  fireEvent.click(screen.getByRole("option", { name: option }));
  await act(async () => {});
}

describe("ModSearchView searching", () => {
  it("starts with Modrinth by downloads, everything unfiltered, and offers the version lines", async () => {
    await mount();
    expect(searches()).toEqual([
      { source: "modrinth", query: "", offset: 0, sort: "downloads", gameVersion: null, loader: null, force: false },
    ]);
    expect(cards()).toHaveLength(20);
    expect(screen.getByRole("combobox", { name: "平台" })).toHaveTextContent("全部平台");
    expect(screen.getByRole("combobox", { name: "游戏版本" })).toHaveTextContent("全部版本");
    fireEvent.mouseDown(screen.getByRole("combobox", { name: "游戏版本" }));
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["全部版本", "1.21", "1.20"]);
    fireEvent.click(screen.getByRole("option", { name: "1.20" }));
    await act(async () => {});
    await choose("平台", "NeoForge");
    fireEvent.click(screen.getByRole("tab", { name: "CurseForge" }));
    await act(async () => {});
    expect(searches().at(-1)).toMatchObject({ source: "curseforge", gameVersion: "1.20", loader: "neoforge", offset: 0 });
    // A card shows what the hit knows.
    const first = within(cards()[0]);
    expect(first.getByText("没有简介")).toBeInTheDocument();
    expect(first.getByText("fabric")).toBeInTheDocument();
  });

  it("types with a 400 ms pause, searches at once on Enter, and never repeats the applied query", async () => {
    await mount();
    const box = screen.getByLabelText("搜索 Mod");
    fireEvent.change(box, { target: { value: "sod" } });
    await act(async () => void vi.advanceTimersByTime(399));
    fireEvent.change(box, { target: { value: "" } });
    await act(async () => void vi.advanceTimersByTime(400));
    expect(searches()).toHaveLength(1);
    fireEvent.change(box, { target: { value: "  sodium " } });
    fireEvent.keyDown(box, { key: "Enter" });
    await act(async () => {});
    expect(searches().map((a) => a.query)).toEqual(["", "sodium"]);
    await act(async () => void vi.advanceTimersByTime(400));
    expect(searches()).toHaveLength(2);
  });

  it("a further page that arrives after a filter change is dropped", async () => {
    const held = bridge.hold("mod_search");
    await mount();
    held[0].resolve(pageOf({ source: "modrinth", offset: 0 }, 45));
    await act(async () => {});
    await scrollToBottom();
    expect(searches().map((a) => a.offset)).toEqual([0, 20]);
    await choose("排序", "最近更新");
    expect(searches().at(-1)).toMatchObject({ offset: 0, sort: "updated" });
    held[2].resolve(pageOf({ source: "modrinth", offset: 0 }, 3, "new "));
    await act(async () => {});
    // The old search's second page comes last and must not reach the list.
    held[1].resolve(pageOf({ source: "modrinth", offset: 20 }, 45));
    await act(async () => {});
    expect(titles()).toEqual(["new Mod 0", "new Mod 1", "new Mod 2"]);
    expect(screen.getByText("已显示全部 3 个结果")).toBeInTheDocument();
  });

  it("a tall window keeps loading pages until the list overflows", async () => {
    visible = 3500;
    bridge.on("mod_search", (a: Record<string, unknown>) => pageOf(a, 200));
    await mount();
    await settle();
    expect(cards()).toHaveLength(60);
    // 60 cards are 4800 px, more than the window: no fourth page until the user scrolls.
    expect(searches().map((a) => a.offset)).toEqual([0, 20, 40]);
    await scrollToBottom();
    expect(searches().map((a) => a.offset)).toEqual([0, 20, 40, 60]);
  });

  it("a tall window stops when no more pages exist, and the footer counts what is shown", async () => {
    visible = 5000;
    bridge.on("mod_search", (a: Record<string, unknown>) => ({ ...pageOf(a, 45), hasMore: Number(a.offset) === 0, total: 70 }));
    await mount();
    await settle();
    expect(cards()).toHaveLength(40);
    expect(searches()).toHaveLength(2);
    expect(screen.getByText("已显示 40 个结果（共 70 个）")).toBeInTheDocument();
  });
});

describe("ModSearchView failures", () => {
  it("a failed first page shows the page error, whose retry searches again", async () => {
    bridge.on("mod_search", fail(appError("network", "Modrinth 连不上", "连接超时", true)));
    await mount();
    expect(screen.getByRole("alert")).toHaveTextContent("Modrinth 连不上");
    bridge.on("mod_search", (a: Record<string, unknown>) => pageOf(a, 5));
    fireEvent.click(screen.getByRole("button", { name: "重试" }));
    await act(async () => {});
    expect(cards()).toHaveLength(5);
  });

  it("a failed further page shows the inline error, stops loading, and its retry loads the same offset", async () => {
    await mount();
    bridge.on("mod_search", fail("Command mod_search not allowed by ACL"));
    await scrollToBottom();
    const alert = screen.getByRole("alert");
    expect(alert).toHaveTextContent("加载下一页失败");
    await scrollToBottom();
    expect(searches().map((a) => a.offset)).toEqual([0, 20]);
    bridge.on("mod_search", (a: Record<string, unknown>) => pageOf(a, 45));
    fireEvent.click(within(alert).getByRole("button", { name: "重试" }));
    await act(async () => {});
    expect(searches().map((a) => a.offset)).toEqual([0, 20, 20]);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(cards()).toHaveLength(40);
  });
});

describe("ModSearchView detail", () => {
  it("opens a hit as a nested page and comes back to the same hits and scroll position without a search", async () => {
    await mount();
    results().scrollTop = 480;
    fireEvent.click(within(cards()[7]).getByRole("button"));
    await act(async () => void vi.advanceTimersByTime(200));
    await act(async () => {});
    expect(screen.getByTestId("back")).toHaveTextContent("Mod 7");
    expect(screen.queryByTestId("mod-results")).toBeNull();
    fireEvent.click(screen.getByTestId("back"));
    await act(async () => void vi.advanceTimersByTime(200));
    expect(screen.queryByTestId("back")).toBeNull();
    expect(cards()).toHaveLength(20);
    expect(results().scrollTop).toBe(480);
    expect(searches()).toHaveLength(1);
  });
});
