// The settings page against the real command layer: what the page changes lands in config.toml.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { startMirror } from "./mirror.mjs";
import { answered, openRealPage, startRealServer } from "./realServer.mjs";

async function withSettings(browser, serverOptions, pageOptions, fn) {
  const server = await startRealServer(serverOptions);
  let context;
  try {
    const opened = await openRealPage(browser, server, pageOptions);
    context = opened.context;
    await opened.page.getByRole("tablist", { name: "主页面" }).getByRole("tab", { name: "设置" }).click();
    await opened.page.getByTestId("settings-page").waitFor();
    await fn({ ...opened, server });
  } finally {
    await context?.close();
    await server.close();
  }
}

const sectionTab = (page, name) => page.getByRole("tablist", { name: "设置分区" }).getByRole("tab", { name, exact: true });
const configToml = (server) => readFileSync(join(server.dataRoot, "config.toml"), "utf8");

export async function settingsChecks({ browser, check, expect, artifacts }) {
  await check("settings: switches, typed values and choices reach config.toml", () =>
    withSettings(browser, {}, {}, async ({ page, server, problems }) => {
      await page.getByRole("switch", { name: "全屏启动" }).click();
      const width = page.getByRole("textbox", { name: "窗口宽度" });
      await width.fill("150");
      await width.press("Enter");
      expect((await width.inputValue()) === "200", `width box ${await width.inputValue()}`);
      await answered(page, "config_patch", 3);
      const launch = configToml(server);
      expect(/^fullscreen = true$/m.test(launch), `fullscreen in\n${launch}`);
      expect(/^windowWidth = 200$/m.test(launch), `windowWidth in\n${launch}`);

      await sectionTab(page, "下载").click();
      await page.getByRole("combobox", { name: "下载源" }).click();
      await page.getByRole("option", { name: "自定义镜像" }).click();
      const address = page.getByRole("textbox", { name: "自定义镜像地址" });
      await address.fill("  http://127.0.0.1:9/mirror  ");
      await address.press("Enter");
      await answered(page, "config_patch", 5);
      const mirror = configToml(server);
      expect(/value = "http:\/\/127\.0\.0\.1:9\/mirror"/.test(mirror), `custom mirror in\n${mirror}`);
      // The test runs against the stored source: a refused connection, shown beside the button.
      await page.getByRole("button", { name: "测试", exact: true }).click();
      await page.getByText(/^资源加载失败：/).waitFor();
      expect(problems.length === 0, problems.join("\n"));
    }),
  );

  await check("settings: the source test reads the real version list of a loopback mirror", async () => {
    // A small made-up 1.8.9 cut from 1.12.2's documents: the test reads only the version list.
    const mirror = await startMirror(["--shape", "1.8.9=1.12.2:8:12", "1.8.9"]);
    try {
      await withSettings(browser, { endpoints: mirror.endpoints, config: mirror.config }, {}, async ({ page }) => {
        await sectionTab(page, "下载").click();
        await page.getByRole("button", { name: "测试", exact: true }).click();
        const result = page.getByTestId("source-test-result");
        await result.waitFor();
        const text = await result.textContent();
        // "<source> · <ms> ms" is the success form; a failure reads "<title>：<message>".
        expect(/^\S+ · \d+ ms$/.test(text ?? ""), `source test result ${text}`);
      });
    } finally {
      await mirror.close();
    }
  });

  await check("settings: theme mode back to 跟随系统 after the toggle, stored and applied", () =>
    withSettings(browser, {}, { colorScheme: "dark" }, async ({ page, server }) => {
      // The system is dark: the toggle leaves "system" for an explicit light.
      await page.getByRole("button", { name: "切换深浅色" }).click();
      await page.waitForFunction(() => getComputedStyle(document.body).backgroundColor === "rgb(250, 247, 236)");
      await sectionTab(page, "个性化").click();
      await page.getByRole("combobox", { name: "主题模式" }).click();
      await page.getByRole("option", { name: "跟随系统" }).click();
      await page.waitForFunction(() => getComputedStyle(document.body).backgroundColor === "rgb(23, 22, 20)");
      await answered(page, "config_patch", 3);
      const text = configToml(server);
      expect(/^themeMode = "system"$/m.test(text), `themeMode in\n${text}`);
    }),
  );

  await check("version settings: an override of a version installed from a loopback mirror lands in its instance.toml", async () => {
    const mirror = await startMirror(["--shape", "1.8.9=1.12.2:8:12", "1.8.9"]);
    const server = await startRealServer({ endpoints: mirror.endpoints, config: mirror.config });
    let context;
    try {
      const opened = await openRealPage(browser, server);
      context = opened.context;
      const { page, problems } = opened;
      // A real install from the mirror, through the page's own bridge; its last progress event ends it.
      const started = await page.evaluate(async () =>
        JSON.parse(
          await window.webkit.messageHandlers.kvr.postMessage(
            JSON.stringify({ key: window.__KVR__.key, cmd: "install_start", args: { versionId: "1.8.9" } }),
          ),
        ),
      );
      expect(started.ok?.phase === "running", `install_start ${JSON.stringify(started)}`);
      await page.waitForFunction(
        (id) => window.__kvrEvents.some((e) => e.event === "download://progress" && e.payload.taskId === id && e.payload.phase !== "running"),
        started.ok.taskId,
        { timeout: 120_000 },
      );
      await page.reload();
      await page.locator('[data-version-row="1.8.9"]').click();
      await page.getByTestId("version-detail").getByRole("button", { name: "版本设置", exact: true }).click();
      const view = page.getByTestId("version-settings");
      await view.getByRole("tab", { name: "启动", exact: true }).click();
      await page.getByRole("switch", { name: "JVM 参数只对这个版本生效" }).click();
      const box = page.getByRole("textbox", { name: "JVM 参数" });
      await box.fill("-Xss4m");
      await box.press("Control+Enter");
      await answered(page, "version_settings_patch", 2);
      const stored = readFileSync(join(server.dataRoot, "versions/1.8.9/KVR/instance.toml"), "utf8");
      expect(/^jvmArgs = "-Xss4m"$/m.test(stored), `instance.toml:\n${stored}`);
      await page.waitForTimeout(600);
      await page.screenshot({ path: join(artifacts, "version-settings-launch-1180x760.png") });
      expect(problems.length === 0, problems.join("\n"));
    } finally {
      await context?.close();
      await server.close();
      await mirror.close();
    }
  });

  for (const mode of ["light", "dark"]) {
    await check(`settings: screenshots in ${mode}`, () =>
      withSettings(browser, { config: `schemaVersion = 1\n\n[ui]\nthemeMode = "${mode}"\n` }, {}, async ({ page }) => {
        await page.getByRole("switch", { name: "全屏启动" }).waitFor();
        await page.waitForTimeout(700);
        await page.screenshot({ path: join(artifacts, `settings-launch-${mode}-1180x760.png`) });
        await sectionTab(page, "个性化").click();
        await page.getByRole("combobox", { name: "主题模式" }).waitFor();
        await page.waitForTimeout(700);
        await page.screenshot({ path: join(artifacts, `settings-personalize-${mode}-1180x760.png`) });
        await sectionTab(page, "关于").click();
        await page.getByText("先把启动这件事做好").waitFor();
        await page.waitForTimeout(700);
        await page.screenshot({ path: join(artifacts, `settings-about-${mode}-1180x760.png`) });
      }),
    );
  }
}
