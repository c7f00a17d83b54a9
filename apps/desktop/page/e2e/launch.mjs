// The launch tab against the real command layer: the versions with their actions, an offline
// account with its skin in 3D, and a launch of the stand-in game with the machine's JDK 17.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { answered, callsOf, openRealPage, startRealServer } from "./realServer.mjs";

const versionJson = (id, over = {}) =>
  JSON.stringify({ id, type: "release", mainClass: "FakeGame", assets: "5", libraries: [], javaVersion: { majorVersion: 17 }, ...over });

// Installed versions as files under the data root: a JSON and a jar each.
function versionFiles(ids, jar = "jar") {
  const files = { "assets/indexes/5.json": '{"objects":{}}' };
  for (const id of ids) {
    files[`versions/${id}/${id}.json`] = versionJson(id);
    files[`versions/${id}/${id}.jar`] = jar;
  }
  return files;
}

async function withPage(browser, serverOptions, fn) {
  const server = await startRealServer(serverOptions);
  let context;
  try {
    const opened = await openRealPage(browser, server);
    context = opened.context;
    await fn({ ...opened, server });
  } finally {
    await context?.close();
    await server.close();
  }
}

const rowIds = (page) => page.locator("[data-version-row]").evaluateAll((els) => els.map((e) => e.getAttribute("data-version-row")));
const selectedId = (page) => page.locator('[data-version-row][aria-selected="true"]').getAttribute("data-version-row");
const toast = (page, text) => page.getByRole("status").filter({ hasText: text }).first().waitFor();

// Share of a screenshot region whose pixels differ clearly from its top-left pixel, counted in the page.
async function drawnShare(page, clip) {
  const png = (await page.screenshot({ clip })).toString("base64");
  return page.evaluate(async (data) => {
    const img = new Image();
    img.src = `data:image/png;base64,${data}`;
    await img.decode();
    const c = document.createElement("canvas");
    c.width = img.width;
    c.height = img.height;
    const ctx = c.getContext("2d");
    ctx.drawImage(img, 0, 0);
    const px = ctx.getImageData(0, 0, c.width, c.height).data;
    let differ = 0;
    for (let i = 0; i < px.length; i += 4) {
      if (Math.abs(px[i] - px[0]) + Math.abs(px[i + 1] - px[1]) + Math.abs(px[i + 2] - px[2]) > 48) differ++;
    }
    return differ / (px.length / 4);
  }, png);
}

const JAVA = process.env.KVR_TEST_JAVA || "/usr/lib/jvm/java-17-openjdk-amd64/bin/java";

export async function launchChecks({ browser, check, expect, artifacts }) {
  await check("launch page: favourite, rename and delete from the version actions reach the versions folder", () =>
    withPage(browser, { files: versionFiles(["1.20.1", "1.19.4"]) }, async ({ page, problems, server }) => {
      await page.locator('[data-version-row="1.19.4"]').waitFor();
      const first = await selectedId(page);
      expect(first === (await rowIds(page))[0], `the first launchable version is selected: ${first}`);

      await page.locator('[data-version-row="1.19.4"]').click();
      const detail = page.getByTestId("version-detail");
      await detail.getByRole("button", { name: "收藏", exact: true }).click();
      await detail.getByRole("button", { name: "取消收藏", exact: true }).waitFor();
      expect(JSON.stringify(await rowIds(page)) === '["1.19.4","1.20.1"]', `favourite first: ${await rowIds(page)}`);

      await detail.getByRole("button", { name: "改版本名" }).click();
      const field = page.getByRole("textbox", { name: "版本名" });
      await field.fill("  my-1.19  ");
      await page.getByRole("button", { name: "保存" }).click();
      await toast(page, "已改名为 my-1.19");
      expect((await selectedId(page)) === "my-1.19", `renamed version selected: ${await selectedId(page)}`);
      expect(existsSync(join(server.dataRoot, "versions/my-1.19/my-1.19.json")), "the folder and JSON carry the new name");
      expect(!existsSync(join(server.dataRoot, "versions/1.19.4")), "the old folder is gone");
      const renamed = JSON.parse(readFileSync(join(server.dataRoot, "versions/my-1.19/my-1.19.json"), "utf8"));
      expect(renamed.id === "my-1.19", `JSON id ${renamed.id}`);

      await detail.getByRole("button", { name: "删除", exact: true }).click();
      const dialog = page.getByRole("dialog");
      await dialog.getByText("删除 my-1.19？").waitFor();
      await dialog.getByRole("button", { name: "删除", exact: true }).click();
      await toast(page, "已删除 my-1.19");
      expect(!existsSync(join(server.dataRoot, "versions/my-1.19")), "the deleted folder is gone");
      expect(JSON.stringify(await rowIds(page)) === '["1.20.1"]', `left: ${await rowIds(page)}`);
      expect((await selectedId(page)) === "1.20.1", "the selection moved to the version left");
      await page.screenshot({ path: join(artifacts, "launch-versions-1180x760.png") });
      expect(problems.length === 0, problems.join("\n"));
    }),
  );

  await check("accounts: an offline account is added and shown in 3D from the page's own data only", () =>
    withPage(browser, { files: versionFiles(["1.20.1"]) }, async ({ page, problems, server }) => {
      const outside = [];
      page.on("request", (r) => {
        const u = r.url();
        if (!u.startsWith(server.url) && !u.startsWith("data:") && !u.startsWith("blob:")) outside.push(u);
      });
      await page.getByText("未选择账号").waitFor();
      await page.getByRole("button", { name: "管理账号" }).click();
      await page.getByText("我的账号（0）").waitFor();
      await page.getByLabel("玩家名").fill("  Steve ");
      await page.getByRole("button", { name: "添加", exact: true }).click();
      await page.getByText("我的账号（1）").waitFor();
      const sent = (await callsOf(page, "account_add_offline")).map((a) => a.name);
      expect(JSON.stringify(sent) === '["Steve"]', `sent ${sent}`);
      const viewer = page.getByTestId("skin-box").getByTestId("skin-viewer");
      await page.waitForFunction(() => document.querySelector("[data-testid=skin-box] [data-testid=skin-viewer]")?.style.opacity === "1");
      const box = await page.getByTestId("skin-box").boundingBox();
      const share = await drawnShare(page, box);
      await page.screenshot({ path: join(artifacts, "accounts-1180x760.png") });
      expect(share > 0.05, `the skin region is drawn: ${share}`);
      expect(await viewer.count() === 1, "one viewer in the card");

      // Back on the launch page, the column shows the new active account with its figure.
      await page.getByRole("button", { name: "返回" }).click();
      await page.getByTestId("active-account").filter({ hasText: "Steve" }).waitFor();
      await page.waitForFunction(() => document.querySelector("[data-testid=skin-preview] [data-testid=skin-viewer]")?.style.opacity === "1");
      await page.screenshot({ path: join(artifacts, "launch-account-1180x760.png") });
      const v = await page.evaluate(() => window.__cspViolations);
      expect(v.length === 0, `violations: ${v.join(", ")}`);
      expect(outside.length === 0, `requests outside the page: ${outside.join(", ")}`);
      expect(problems.length === 0, problems.join("\n"));
    }),
  );


  await check("launch: an offline account starts the stand-in game with JDK 17, its lines reach the log, then the exit toast", async () => {
    const jar = process.env.KVR_FAKE_GAME_JAR;
    expect(jar && existsSync(jar), `the stand-in game jar (KVR_FAKE_GAME_JAR) is built: ${jar}`);
    const config = `[java]\nmanualPath = ${JSON.stringify(JAVA)}\n[launch]\nextraJvmArgs = "-Dfake.mode=lines -Dfake.ready=true"\n`;
    await withPage(browser, { config, files: versionFiles(["fake-1.20"], readFileSync(jar)) }, async ({ page, problems }) => {
      await page.locator('[data-version-row="fake-1.20"]').waitFor();
      await page.getByRole("button", { name: "管理账号" }).click();
      await page.getByLabel("玩家名").fill("Steve");
      await page.getByRole("button", { name: "添加", exact: true }).click();
      await page.getByText("我的账号（1）").waitFor();
      await page.getByRole("button", { name: "返回" }).click();
      const button = page.getByTestId("launch-button");
      await page.getByTestId("active-account").filter({ hasText: "Steve" }).waitFor();
      await button.click();
      await toast(page, "游戏已正常退出");
      const started = await answered(page, "launch_start");
      expect(started[0]?.ok?.javaPath === JAVA, `launch_start answer ${JSON.stringify(started[0])}`);
      const phases = await page.evaluate(() =>
        window.__kvrEvents.filter((e) => e.event === "launch://event" && e.payload.kind === "status").map((e) => e.payload.phase),
      );
      expect(JSON.stringify(phases) === '["preparing","running","exited"]', `phases ${phases}`);
      await page.getByText("游戏已关闭").waitFor();
      expect((await button.textContent()) === "启动游戏", "the button is back to 启动游戏");

      await page.getByRole("button", { name: "查看日志" }).click();
      const log = page.getByTestId("game-log");
      // The game's last line, the Chinese text behind a lone carriage return and both stderr lines.
      await log.getByText("no final lf", { exact: true }).waitFor();
      await log.getByText("中文", { exact: false }).waitFor();
      const errorLines = await log.locator("[data-error]").allTextContents();
      expect(JSON.stringify(errorLines) === '["err one","err two"]', `error lines ${errorLines}`);
      expect((await page.getByTestId("log-errors").textContent()) === "2 个错误", "the error count");
      await page.screenshot({ path: join(artifacts, "launch-log-1180x760.png") });
      await page.getByRole("button", { name: "关闭日志" }).click();
      expect(problems.length === 0, problems.join("\n"));
    });
  });
}
