// The window's frame on the page: title bar, tabs, theme, chunk failures and the page's policy,
// each against a real server of its own.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { answered, callsOf, openRealPage, startRealServer } from "./realServer.mjs";

// The title bar's own tabs; pages have tab lists of their own.
const mainTabs = (page) => page.getByRole("tablist", { name: "主页面" });
const bodyBackground = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
const LIGHT_BODY = "rgb(250, 247, 236)";
const DARK_BODY = "rgb(23, 22, 20)";

// One server and one page for a check; both end whatever the check does.
async function withPage(browser, serverOptions, pageOptions, fn) {
  const server = await startRealServer(serverOptions);
  let context;
  try {
    const opened = await openRealPage(browser, server, pageOptions);
    context = opened.context;
    await fn({ ...opened, server });
  } finally {
    await context?.close();
    await server.close();
  }
}

export async function shellChecks({ browser, check, expect, artifacts }) {
  await check("title bar: 52 px, brand, three tabs, window buttons", () =>
    withPage(browser, {}, {}, async ({ page, problems }) => {
      const box = await page.getByTestId("title-bar").boundingBox();
      expect(box && box.height === 52 && box.width === 1180, `title bar box ${JSON.stringify(box)}`);
      const tabs = await mainTabs(page).getByRole("tab").allTextContents();
      expect(JSON.stringify(tabs) === JSON.stringify(["启动", "下载", "设置"]), `tabs ${tabs}`);
      for (const name of ["切换深浅色", "最小化", "最大化", "关闭"]) await page.getByRole("button", { name, exact: true }).waitFor();
      expect(await page.getByText("KVR", { exact: true }).isVisible(), "brand text");
      expect((await page.title()) === "KVR", "document title");
      await page.getByRole("button", { name: "最大化", exact: true }).click();
      await page.getByRole("button", { name: "还原", exact: true }).waitFor();
      await page.getByRole("button", { name: "最小化", exact: true }).click();
      await page.getByRole("button", { name: "关闭", exact: true }).click();
      // A double click on the empty part of the bar toggles maximise and starts no move; a press
      // dragged from there moves the window; presses on the edges resize it.
      const toggles = async () => (await callsOf(page, "plugin:window|toggle_maximize")).length;
      const before = await toggles();
      await page.mouse.dblclick(300, 26);
      await page.getByRole("button", { name: "最大化", exact: true }).waitFor();
      expect((await toggles()) === before + 1, "double click toggles maximise once");
      expect((await callsOf(page, "plugin:window|start_dragging")).length === 0, "a double click starts no move");
      await page.mouse.move(300, 26);
      await page.mouse.down();
      await page.mouse.move(330, 30);
      await page.mouse.up();
      for (const [x, y] of [[2, 2], [600, 757], [1178, 400]]) {
        await page.mouse.move(x, y);
        await page.mouse.down();
        await page.mouse.up();
      }
      const resizes = (await callsOf(page, "plugin:window|start_resize_dragging")).map((a) => a.direction);
      expect(JSON.stringify(resizes) === JSON.stringify(["NorthWest", "South", "East"]), `resize directions ${resizes}`);
      const ops = await page.evaluate(() => window.__kvrCalls.map((c) => c.cmd).filter((c) => c.startsWith("plugin:window|")));
      for (const op of ["is_maximized", "toggle_maximize", "minimize", "close", "start_dragging"])
        expect(ops.includes(`plugin:window|${op}`), `window op ${op} in ${ops}`);
      expect(problems.length === 0, problems.join("\n"));
    }),
  );

  await check("tabs switch pages, load their chunks and the last tab reaches config.toml", () =>
    withPage(browser, {}, {}, async ({ page, problems, server }) => {
      const downloadChunk = page.waitForResponse(/\/assets\/DownloadPage-[^/]*\.js$/);
      await mainTabs(page).getByRole("tab", { name: "下载" }).click();
      expect((await downloadChunk).ok(), "download chunk");
      const settingsChunk = page.waitForResponse(/\/assets\/SettingsPage-[^/]*\.js$/);
      await mainTabs(page).getByRole("tab", { name: "设置" }).click();
      expect((await settingsChunk).ok(), "settings chunk");
      const selected = await mainTabs(page).getByRole("tab", { selected: true }).textContent();
      expect(selected === "设置", `selected ${selected}`);
      const tabsWritten = (await callsOf(page, "config_patch")).map((p) => p.patch.ui.lastTab);
      expect(JSON.stringify(tabsWritten) === JSON.stringify(["download", "setting"]), `lastTab writes ${tabsWritten}`);
      await answered(page, "config_patch", 2);
      const onDisk = readFileSync(join(server.dataRoot, "config.toml"), "utf8");
      expect(/^lastTab = "setting"$/m.test(onDisk), `config.toml:\n${onDisk}`);
      expect(problems.length === 0, problems.join("\n"));
    }),
  );

  await check("theme switch: light to dark and back, stored in config.toml, screenshots", () =>
    withPage(browser, {}, {}, async ({ page, problems, server }) => {
      await page.waitForFunction((c) => getComputedStyle(document.body).backgroundColor === c, LIGHT_BODY);
      await page.waitForTimeout(600);
      await page.screenshot({ path: join(artifacts, "page-light-1180x760.png") });
      await page.getByRole("button", { name: "切换深浅色" }).click();
      await page.waitForFunction((c) => getComputedStyle(document.body).backgroundColor === c, DARK_BODY);
      await answered(page, "config_patch", 1);
      const dark = readFileSync(join(server.dataRoot, "config.toml"), "utf8");
      expect(/^themeMode = "dark"$/m.test(dark), `config.toml after the switch:\n${dark}`);
      await page.waitForTimeout(600);
      await page.screenshot({ path: join(artifacts, "page-dark-1180x760.png") });
      await page.getByRole("button", { name: "切换深浅色" }).click();
      await page.waitForFunction((c) => getComputedStyle(document.body).backgroundColor === c, LIGHT_BODY);
      const modes = (await callsOf(page, "config_patch")).map((p) => p.patch.ui.themeMode).filter(Boolean);
      expect(JSON.stringify(modes) === JSON.stringify(["dark", "light"]), `themeMode writes ${modes}`);
      expect(problems.length === 0, problems.join("\n"));
    }),
  );

  await check("a stored dark mode and start tab are there from the first render", () =>
    withPage(
      browser,
      { config: 'schemaVersion = 1\n\n[ui]\nthemeMode = "dark"\nstartPage = "last"\nlastTab = "download"\n' },
      {},
      async ({ page }) => {
        expect((await bodyBackground(page)) === DARK_BODY, `dark body ${await bodyBackground(page)}`);
        const selected = await mainTabs(page).getByRole("tab", { selected: true }).textContent();
        expect(selected === "下载", `start tab ${selected}`);
        expect((await callsOf(page, "config_patch")).length === 0, "start-up writes nothing");
      },
    ),
  );

  await check("events of the real command layer reach the page's listeners", () =>
    // No check of the page's own at start: its events would interleave with this check's.
    withPage(browser, { config: "schemaVersion = 1\n[update]\nautoCheck = false\n" }, {}, async ({ page }) => {
      // The update check against a closed port: its two state events, then its error answer.
      const seen = await page.evaluate(async () => {
        const text = await window.webkit.messageHandlers.kvr.postMessage(
          JSON.stringify({ key: window.__KVR__.key, cmd: "update_check", args: {} }),
        );
        return { error: JSON.parse(text).error };
      });
      expect(seen.error?.code === "network", `update_check answer ${JSON.stringify(seen.error)}`);
      await page.waitForFunction(() => window.__kvrEvents.filter((e) => e.event === "update://state").length >= 2);
      const phases = await page.evaluate(() => window.__kvrEvents.filter((e) => e.event === "update://state").map((e) => e.payload.phase));
      expect(JSON.stringify(phases.slice(-2)) === JSON.stringify(["checking", "failed"]), `phases ${phases}`);
    }),
  );

  await check("a page chunk that fails to load shows the error page with a reload", () =>
    withPage(browser, {}, {}, async ({ page }) => {
      await page.route(/\/assets\/DownloadPage-[^/]*\.js$/, (route) => route.abort());
      await mainTabs(page).getByRole("tab", { name: "下载" }).click();
      await page.getByText("页面出错了").waitFor();
      expect((await page.getByTestId("title-bar").count()) === 0, "the error page replaces the title bar too");
      await page.unroute(/\/assets\/DownloadPage-[^/]*\.js$/);
      await page.getByRole("button", { name: "重新加载" }).click();
      await page.getByTestId("title-bar").waitFor();
    }),
  );

  await check("no content-security-policy violation", () =>
    withPage(browser, {}, {}, async ({ page }) => {
      const settingsChunk = page.waitForResponse(/\/assets\/SettingsPage-[^/]*\.js$/);
      await mainTabs(page).getByRole("tab", { name: "设置" }).click();
      await settingsChunk;
      await mainTabs(page).getByRole("tab", { name: "设置", selected: true }).waitFor();
      await answered(page, "config_patch", 1);
      const v = await page.evaluate(() => window.__cspViolations);
      expect(v.length === 0, `violations: ${v.join(", ")}`);
    }),
  );
}
