// End-to-end checks of the update dialog, in chromium against the real command layer.
import { join } from "node:path";
import { answered, openRealPage, startRealServer } from "./realServer.mjs";

export async function modsChecks({ browser, check, expect, artifacts }) {
  for (const mode of ["light", "dark"]) {
    await check(`update dialog in ${mode}: an offered update, and a forced one over an inert frame`, async () => {
      // No automatic check: its answer would race the states handed to the page below.
      const server = await startRealServer({ config: `schemaVersion = 1\n[ui]\nthemeMode = "${mode}"\n[update]\nautoCheck = false\n` });
      const { page, context, problems } = await openRealPage(browser, server);
      try {
        await shotUpdates(page, mode, artifacts, expect);
        expect(problems.length === 0, problems.join("\n"));
      } finally {
        await context.close();
        await server.close();
      }
    });
  }
}

const status = (over) => ({
  phase: "idle",
  currentVersion: "0.1.0",
  latestVersion: null,
  notes: null,
  changelog: [],
  critical: false,
  belowMinSupported: false,
  forced: false,
  forceTitle: null,
  forceNotes: null,
  forceChangelog: [],
  totalBytes: 0,
  doneBytes: 0,
  fraction: 0,
  speedBps: 0,
  etaSeconds: null,
  error: null,
  ...over,
});

// An offered and a forced update need a manifest signed by the build's own key, which no test has:
// their states are handed to the page as the update service would send them.
async function shotUpdates(page, mode, artifacts, expect) {
  const push = (s) => page.evaluate((v) => window.__KVR_EVENT__("update://state", v), s);
  const dialog = page.getByRole("dialog");
  await push(
    status({
      phase: "available",
      latestVersion: "0.2.0",
      critical: true,
      changelog: ["Mod 搜索支持 CurseForge", "Java 运行时可以在下载页里一键安装", "修好了深色模式下对话框的边框"],
    }),
  );
  await dialog.getByText("0.1.0 → 0.2.0 · 这是一次重要更新").waitFor();
  await page.waitForTimeout(400);
  await page.screenshot({ path: join(artifacts, `update-dialog-available-${mode}.png`) });
  await dialog.getByRole("button", { name: "稍后" }).click();
  await dialog.waitFor({ state: "detached" });

  await push(
    status({
      phase: "downloading",
      latestVersion: "0.2.0",
      forced: true,
      forceTitle: "必须更新到 0.2.0",
      forceNotes: "旧版本的登录接口已经停用，更新后才能继续启动游戏。",
      forceChangelog: ["换用新的登录接口", "修好了离线账号的皮肤"],
      totalBytes: 24 * 1048576,
      doneBytes: 9.5 * 1048576,
      fraction: 0.396,
      speedBps: 3.2 * 1048576,
      etaSeconds: 5,
    }),
  );
  await dialog.getByText("必须更新到 0.2.0").waitFor();
  expect((await dialog.getByRole("button", { name: "关闭" }).count()) === 0, "no close button");
  await page.keyboard.press("Escape");
  await page.mouse.click(20, 700);
  await page.waitForTimeout(300);
  expect(await dialog.isVisible(), "still open after Escape and a click outside");
  expect(await page.evaluate(() => document.querySelector("[data-inert-gate]")?.hasAttribute("inert")), "the frame is inert");
  await page.screenshot({ path: join(artifacts, `update-dialog-forced-${mode}.png`) });
  // Cancel reaches the real service: nothing runs there, or the command is not built yet.
  await dialog.getByRole("button", { name: "取消" }).click();
  const [reply] = await answered(page, "update_cancel");
  expect(reply.ok === false || reply.error?.code === "unsupported", `cancel answer ${JSON.stringify(reply)}`);
}
