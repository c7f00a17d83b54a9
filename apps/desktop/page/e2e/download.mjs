// The download tab against the real command layer and a loopback mirror: the version tree, the
// install preview, an install of 1.12.2 followed in the drawer to its end, and a cancel mid-way.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { answered, callsOf, openRealPage, startRealServer } from "./realServer.mjs";
import { fixtures, startMirror } from "./mirror.mjs";

async function withMirrorPage(browser, fn, { fabric = false } = {}) {
  const mirror = await startMirror(["1.12.2"]);
  const endpoints = { ...mirror.endpoints };
  if (fabric) {
    // The loader list of Fabric's own meta service, from the documented example.
    mirror.serve("/fabric/v2/versions/loader", readFileSync(join(fixtures, "fabric/readme-example.v2-versions-loader.json")));
    endpoints.fabricMeta = `${mirror.base}/fabric`;
  }
  const server = await startRealServer({ config: mirror.config, endpoints });
  let context;
  try {
    const opened = await openRealPage(browser, server);
    context = opened.context;
    await fn({ ...opened, server, mirror });
  } finally {
    await context?.close();
    await server.close();
    await mirror.close();
  }
}

// Download tab → 正式版 → 1.12 → 1.12.2, and the preview's total is shown.
async function pick1122(page) {
  await page.getByRole("tab", { name: "下载" }).click();
  const header = (text) => page.locator("button[aria-expanded]").filter({ hasText: text });
  await header(/^正式版/).click();
  await header(/^1\.12(?!\.)/).click();
  await page.locator("[data-version='1.12.2']").click();
  await page.getByTestId("preview-total").waitFor();
}

const drawerCard = (page, phase) => page.locator(`[data-testid=download-drawer] [data-phase=${phase}]`);

export async function downloadChecks({ browser, check, expect, artifacts }) {
  await check("download: 1.12.2 is previewed, installed and followed in the drawer to its end", () =>
    withMirrorPage(browser, async ({ page, problems, server, mirror }) => {
      await pick1122(page);
      const preview = (await answered(page, "install_preview", 1)).at(-1).ok;
      const rows = await page.locator("[data-preview-group]").allTextContents();
      expect(rows.length === preview.groups.length && preview.groups.length >= 4, `preview rows ${rows}`);
      const kinds = await page.locator("[data-preview-group]").evaluateAll((els) => els.map((e) => e.dataset.previewGroup));
      expect(JSON.stringify(kinds) === JSON.stringify(preview.groups.map((g) => g.kind)), `groups ${kinds}`);
      for (const g of preview.groups) expect(rows.some((r) => r.startsWith(`${g.label}${g.count}`)), `row of ${g.label} in ${rows}`);
      const total = await page.getByTestId("preview-total").textContent();
      expect(total.startsWith(`${preview.totalCount} 个 · `), `total ${total}`);

      // One asset waits, so the task is seen running.
      mirror.hold((path) => path.startsWith("/assets/"));
      await page.getByTestId("install-panel").getByRole("button", { name: "安装", exact: true }).click();
      await mirror.held(1);
      await page.getByTestId("install-panel").getByRole("button", { name: "取消安装" }).waitFor();
      await page.getByRole("button", { name: "下载任务" }).click();
      await drawerCard(page, "running").waitFor();
      await page.waitForTimeout(400);
      await page.screenshot({ path: join(artifacts, "download-drawer-running.png") });
      const started = await callsOf(page, "install_start");
      expect(JSON.stringify(started) === JSON.stringify([{ versionId: "1.12.2", loader: null }]), `install_start ${JSON.stringify(started)}`);

      mirror.release();
      await page.getByText("1.12.2 安装完成").waitFor({ timeout: 120_000 });
      // Forgotten 1,200 ms after it ended: the card leaves and the native side is told.
      await page.waitForFunction(() => window.__kvrCalls.some((c) => c.cmd === "install_forget" && c.reply));
      await drawerCard(page, "done").waitFor({ state: "detached" });
      expect(existsSync(join(server.dataRoot, "versions/1.12.2/1.12.2.jar")), "the jar on disk");
      // The tree is reloaded (forced) and marks it; the panel offers repair.
      await page.keyboard.press("Escape");
      await page.locator("[data-version='1.12.2']", { hasText: "已安装" }).waitFor();
      expect((await callsOf(page, "version_list")).some((a) => a.force === true), "forced reload of the list");
      await page.getByTestId("install-panel").getByRole("button", { name: "校验并修复" }).waitFor();
      await page.screenshot({ path: join(artifacts, "download-installed.png") });

      // The launch tab's list of installed versions has it.
      const asked = (await callsOf(page, "installed_versions")).length;
      await page.getByRole("tab", { name: "启动" }).click();
      const installed = (await answered(page, "installed_versions", asked + 1))[asked].ok;
      expect(installed.some((v) => v.id === "1.12.2" && v.launchable), `installed ${JSON.stringify(installed.map((v) => v.id))}`);
      expect(problems.length === 0, problems.join("\n"));
    }),
  );

  await check("download: a cancel mid-way leaves the task cancelled", () =>
    withMirrorPage(browser, async ({ page, problems, server, mirror }) => {
      await pick1122(page);
      mirror.hold((path) => path.startsWith("/assets/"));
      await page.getByTestId("install-panel").getByRole("button", { name: "安装", exact: true }).click();
      await mirror.held(1);
      await page.getByRole("button", { name: "下载任务" }).click();
      await drawerCard(page, "running").getByRole("button", { name: "取消" }).click();
      await page.getByText("已取消安装").waitFor();
      await drawerCard(page, "cancelled").getByText("已取消，已完成的文件保留").waitFor();
      const tasks = (await server.invoke("install_tasks")).ok;
      expect(tasks.length === 1 && tasks[0].phase === "cancelled", `install_tasks ${JSON.stringify(tasks)}`);
      // Stays until deleted; deleting forgets it on the native side too.
      await drawerCard(page, "cancelled").getByRole("button", { name: "删除" }).click();
      await page.getByText("无下载任务").waitFor();
      await answered(page, "install_forget", 1);
      expect((await server.invoke("install_tasks")).ok.length === 0, "forgotten natively");
      expect(problems.length === 0, problems.join("\n"));
    }),
  );

  await check("download: the loader picker takes the latest stable Fabric and the install button says so", () =>
    withMirrorPage(
      browser,
      async ({ page, problems }) => {
        await pick1122(page);
        await page.getByRole("combobox", { name: "加载器" }).click();
        await page.getByRole("option", { name: "Fabric" }).click();
        const list = (await answered(page, "loader_versions", 1)).at(-1).ok;
        expect(list && list.latest === "0.4.2+build.132", `loader_versions ${JSON.stringify(list)}`);
        const panel = page.getByTestId("install-panel");
        await panel.getByRole("option", { name: /0\.4\.2\+build\.132/, selected: true }).waitFor();
        await panel.getByText("测试版").waitFor();
        await panel.getByRole("button", { name: "安装 Fabric 0.4.2+build.132" }).waitFor();
        await page.waitForFunction(() =>
          window.__kvrCalls.some((c) => c.cmd === "install_preview" && c.args.loader?.version === "0.4.2+build.132"),
        );
        await page.screenshot({ path: join(artifacts, "download-loader-picker.png") });
        expect(problems.length === 0, problems.join("\n"));
      },
      { fabric: true },
    ),
  );
}
