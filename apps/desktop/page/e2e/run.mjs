// End-to-end checks of the built page in Debian's chromium, driven by playwright-core, against a
// server on 127.0.0.1 and the test bridge. Screenshots are kept in e2e-artifacts/ (or $KVR_E2E_ARTIFACTS).
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, accessSync, constants } from "node:fs";
import { delimiter, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { serveDist } from "./server.mjs";
import { installTestBridge } from "./testBridge.mjs";

const pageDir = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const dist = join(pageDir, "dist");
const artifacts = resolve(process.env.KVR_E2E_ARTIFACTS ?? join(pageDir, "e2e-artifacts"));

function findChromium() {
  const named = process.env.KVR_CHROMIUM;
  if (named) return named;
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const p = join(dir, name);
      try {
        accessSync(p, constants.X_OK);
        return p;
      } catch {
        /* next */
      }
    }
  }
  return null;
}

// The page as the real asset table serves it, when the build made the server; else dist/ itself.
async function startServer() {
  const bin = process.env.KVR_PAGE_SERVER;
  if (bin) {
    const child = spawn(bin, [], { stdio: ["ignore", "pipe", "inherit"] });
    const url = await new Promise((ok, fail) => {
      let out = "";
      child.stdout.on("data", (d) => {
        out += d;
        const m = out.match(/http:\/\/127\.0\.0\.1:\d+\//);
        if (m) ok(m[0]);
      });
      child.on("exit", (code) => fail(new Error(`page server exited with ${code}`)));
    });
    return { url, source: "asset table", close: async () => void child.kill() };
  }
  if (!existsSync(join(dist, "index.html"))) {
    const r = spawnSync("npx", ["--no-install", "vite", "build"], { cwd: pageDir, stdio: "inherit" });
    if (r.status !== 0) throw new Error("page build failed");
  }
  return { ...(await serveDist(dist)), source: "dist/" };
}

const baseConfig = {
  ui: {
    startPage: "last",
    lastTab: "launch",
    rememberWindow: true,
    closeAction: "quit",
    themeMode: "light",
    accent: "yellow",
    accentCustom: null,
    surfaceOpacity: 100,
    backgroundOverlay: 60,
    surfaceBlur: 0,
    backgroundBlur: 0,
    animation: "on",
    backgroundImage: null,
  },
  update: { autoCheck: false, channel: "stable" },
};

const results = [];
async function check(name, fn) {
  try {
    await fn();
    results.push({ name, ok: true });
    console.log(`ok   ${name}`);
  } catch (e) {
    results.push({ name, ok: false });
    console.log(`FAIL ${name}\n     ${String(e?.stack ?? e).split("\n").slice(0, 4).join("\n     ")}`);
  }
}

function expect(cond, what) {
  if (!cond) throw new Error(what);
}

async function openPage(browser, url, ui = {}) {
  const context = await browser.newContext({ viewport: { width: 1180, height: 760 }, locale: "zh-CN" });
  const page = await context.newPage();
  const problems = [];
  page.on("console", (m) => m.type() === "error" && problems.push(`console: ${m.text()}`));
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  await page.addInitScript(() => {
    window.__cspViolations = [];
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`),
    );
  });
  await page.addInitScript(installTestBridge, {
    key: "e2e-key",
    config: { ...baseConfig, ui: { ...baseConfig.ui, ...ui } },
    appInfo: { name: "Kavrel", version: "0.1.0", targetOs: "linux", targetArch: "x86_64" },
  });
  await page.goto(url);
  await page.getByTestId("title-bar").waitFor();
  return { page, context, problems };
}

const calls = (page, cmd) => page.evaluate((c) => window.__kvrCalls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
const bodyBackground = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

async function main() {
  const executablePath = findChromium();
  if (!executablePath) {
    console.error("chromium not found on PATH (Debian package chromium; or set KVR_CHROMIUM)");
    process.exit(1);
  }
  mkdirSync(artifacts, { recursive: true });
  const server = await startServer();
  console.log(`page from ${server.source} at ${server.url}`);
  const browser = await chromium.launch({
    executablePath,
    headless: true,
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  try {
    await check("title bar: 52 px, brand, three tabs, window buttons", async () => {
      const { page, context, problems } = await openPage(browser, server.url);
      const box = await page.getByTestId("title-bar").boundingBox();
      expect(box && box.height === 52 && box.width === 1180, `title bar box ${JSON.stringify(box)}`);
      const tabs = await page.getByRole("tab").allTextContents();
      expect(JSON.stringify(tabs) === JSON.stringify(["启动", "下载", "设置"]), `tabs ${tabs}`);
      for (const name of ["切换深浅色", "最小化", "最大化", "关闭"]) await page.getByRole("button", { name, exact: true }).waitFor();
      expect(await page.getByText("KVR", { exact: true }).isVisible(), "brand text");
      expect((await page.title()) === "KVR", "document title");
      await page.getByRole("button", { name: "最大化", exact: true }).click();
      await page.getByRole("button", { name: "还原", exact: true }).waitFor();
      await page.getByRole("button", { name: "最小化", exact: true }).click();
      await page.getByRole("button", { name: "关闭", exact: true }).click();
      // A press on the empty part of the bar moves the window; presses on the edges resize it.
      await page.mouse.move(300, 26);
      await page.mouse.down();
      await page.mouse.up();
      for (const [x, y] of [[2, 2], [600, 757], [1178, 400]]) {
        await page.mouse.move(x, y);
        await page.mouse.down();
        await page.mouse.up();
      }
      const resizes = (await calls(page, "plugin:window|start_resize_dragging")).map((a) => a.direction);
      expect(JSON.stringify(resizes) === JSON.stringify(["NorthWest", "South", "East"]), `resize directions ${resizes}`);
      const ops = await page.evaluate(() => window.__kvrCalls.map((c) => c.cmd).filter((c) => c.startsWith("plugin:window|")));
      for (const op of ["is_maximized", "toggle_maximize", "minimize", "close", "start_dragging"])
        expect(ops.includes(`plugin:window|${op}`), `window op ${op} in ${ops}`);
      expect(problems.length === 0, problems.join("\n"));
      await context.close();
    });

    await check("tabs switch pages, load their chunks and remember the tab", async () => {
      const { page, context, problems } = await openPage(browser, server.url);
      await page.getByText("命令 installed_versions 还没有实现").waitFor();
      expect((await page.getByRole("button", { name: "重试" }).count()) === 0, "no retry for unsupported");
      await page.getByRole("tab", { name: "下载" }).click();
      await page.getByText("下载页还在开发中", { exact: false }).waitFor();
      await page.getByText("命令 version_list 还没有实现").waitFor();
      await page.getByRole("tab", { name: "设置" }).click();
      await page.getByText("设置页还在开发中", { exact: false }).waitFor();
      await page.getByText("linux / x86_64").waitFor();
      const selected = await page.getByRole("tab", { selected: true }).textContent();
      expect(selected === "设置", `selected ${selected}`);
      const patches = await calls(page, "config_patch");
      const tabsWritten = patches.map((p) => p.patch.ui.lastTab);
      expect(JSON.stringify(tabsWritten) === JSON.stringify(["download", "setting"]), `lastTab writes ${tabsWritten}`);
      expect(problems.length === 0, problems.join("\n"));
      await context.close();
    });

    await check("theme switch: light to dark and back, stored, screenshots", async () => {
      const { page, context, problems } = await openPage(browser, server.url);
      await page.getByText("命令 installed_versions 还没有实现").waitFor();
      await page.waitForTimeout(600);
      expect((await bodyBackground(page)) === "rgb(250, 247, 236)", `light body ${await bodyBackground(page)}`);
      await page.screenshot({ path: join(artifacts, "page-light-1180x760.png") });
      await page.getByRole("button", { name: "切换深浅色" }).click();
      await page.waitForFunction(() => getComputedStyle(document.body).backgroundColor === "rgb(23, 22, 20)");
      await page.waitForTimeout(600);
      await page.screenshot({ path: join(artifacts, "page-dark-1180x760.png") });
      await page.getByRole("tab", { name: "设置" }).click();
      await page.getByText("linux / x86_64").waitFor();
      await page.waitForTimeout(600);
      await page.screenshot({ path: join(artifacts, "page-dark-settings-1180x760.png") });
      await page.getByRole("button", { name: "切换深浅色" }).click();
      await page.waitForFunction(() => getComputedStyle(document.body).backgroundColor === "rgb(250, 247, 236)");
      const modes = (await calls(page, "config_patch")).map((p) => p.patch.ui.themeMode).filter(Boolean);
      expect(JSON.stringify(modes) === JSON.stringify(["dark", "light"]), `themeMode writes ${modes}`);
      expect(problems.length === 0, problems.join("\n"));
      await context.close();
    });

    await check("stored dark mode is there from the first render", async () => {
      const { page, context } = await openPage(browser, server.url, { themeMode: "dark", lastTab: "download" });
      expect((await bodyBackground(page)) === "rgb(23, 22, 20)", `dark body ${await bodyBackground(page)}`);
      const selected = await page.getByRole("tab", { selected: true }).textContent();
      expect(selected === "下载", `start tab ${selected}`);
      expect((await calls(page, "config_patch")).length === 0, "start-up writes nothing");
      await context.close();
    });

    await check("a page chunk that fails to load shows the error page with a reload", async () => {
      const { page, context } = await openPage(browser, server.url);
      await page.route(/\/assets\/DownloadPage-[^/]*\.js$/, (route) => route.abort());
      await page.getByRole("tab", { name: "下载" }).click();
      await page.getByText("页面出错了").waitFor();
      expect((await page.getByTestId("title-bar").count()) === 0, "the error page replaces the title bar too");
      await page.unroute(/\/assets\/DownloadPage-[^/]*\.js$/);
      await page.getByRole("button", { name: "重新加载" }).click();
      await page.getByTestId("title-bar").waitFor();
      await context.close();
    });

    await check("no content-security-policy violation", async () => {
      const { page, context } = await openPage(browser, server.url);
      await page.getByRole("tab", { name: "设置" }).click();
      await page.getByText("linux / x86_64").waitFor();
      const v = await page.evaluate(() => window.__cspViolations);
      expect(v.length === 0, `violations: ${v.join(", ")}`);
      await context.close();
    });
  } finally {
    await browser.close();
    await server.close();
  }
  const failed = results.filter((r) => !r.ok).length;
  console.log(`screenshots in ${artifacts}`);
  console.log(`${results.length - failed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
