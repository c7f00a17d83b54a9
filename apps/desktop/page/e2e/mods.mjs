// End-to-end checks of the mod and Java sections and the update dialog, in chromium against the real
// command layer. One loopback server plays Modrinth, the mod-platform mirror (CurseForge goes only
// through it) and the game-metadata mirror that Java runtimes come from; the official roles stay
// closed ports, so everything the page shows came through 127.0.0.1.
import { createHash } from "node:crypto";
import { createServer } from "node:http";
import { existsSync, readFileSync, statSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { answered, closedEndpoints, openRealPage, startRealServer } from "./realServer.mjs";

const pageDir = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const fixtures = process.env.KVR_FIXTURES_DIR ?? resolve(pageDir, "../../../../shared/fixtures");
const OFFICIAL = closedEndpoints.versionMetadata;
const RUNTIME_INDEX = "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";

const sha = (kind, body) => createHash(kind).update(body).digest("hex");

const JAR = Buffer.from("PK\u0003\u0004 sodium for the page test");
const API_JAR = Buffer.from("PK\u0003\u0004 fabric api for the page test");
const JAVA = Buffer.from("#!/bin/sh\necho 'openjdk version \"17.0.15\" 2025-04-15' >&2\n");
const RELEASE = Buffer.from('JAVA_VERSION="17.0.15"\n');

const BODY = [
  "# Sodium",
  "",
  "A **modern** rendering engine. See the [wiki](https://example.org/wiki).",
  "",
  "<script>window.__pwned = 1</script>",
  '<p onclick="window.__pwned = 2">Fast chunk rendering</p>',
  "",
  "[do not click](javascript:window.__pwned=3)",
  "",
  "| Setting | Effect |",
  "|---|---|",
  "| Fog | ~~slow~~ fast |",
  "",
  "- [x] Fabric",
  "- [ ] Forge",
].join("\n");

function modrinthHit(id, title, downloads) {
  return {
    project_id: id,
    slug: id.toLowerCase(),
    title,
    description: `${title} for the page test`,
    author: "kavrel",
    icon_url: null,
    downloads,
    date_modified: "2024-05-01T08:00:00Z",
    categories: ["fabric", "optimization"],
  };
}

const PROJECTS = {
  SODIUM: { title: "Sodium", jar: JAR, file: "sodium-fabric-0.5.8.jar", deps: [{ version_id: null, project_id: "FABAPI", dependency_type: "required" }] },
  FABAPI: { title: "Fabric API", jar: API_JAR, file: "fabric-api-0.92.jar", deps: [] },
};

function modrinthProject(id) {
  const p = PROJECTS[id];
  return {
    id,
    slug: id.toLowerCase(),
    title: p.title,
    description: `${p.title} for the page test`,
    icon_url: null,
    downloads: 123456,
    followers: 42,
    date_modified: "2024-05-01T08:00:00Z",
    published: "2021-01-01T08:00:00Z",
    categories: ["optimization"],
    loaders: ["fabric", "quilt"],
    body: id === "SODIUM" ? BODY : "",
    client_side: "required",
    server_side: "unsupported",
    license: { id: "LGPL-3.0-only" },
    issues_url: "https://example.org/issues",
    source_url: "https://example.org/source",
    wiki_url: null,
    discord_url: null,
    gallery: [],
  };
}

function modrinthVersions(id, base) {
  const p = PROJECTS[id];
  if (!p) return null;
  return [
    {
      id: `${id}-v1`,
      version_number: "0.5.8",
      name: `${p.title} 0.5.8`,
      game_versions: ["1.20.1"],
      loaders: ["fabric"],
      date_published: "2024-04-01T08:00:00Z",
      version_type: "release",
      files: [
        {
          hashes: { sha1: sha("sha1", p.jar), sha512: sha("sha512", p.jar) },
          url: `${base}/files/${p.file}`,
          filename: p.file,
          size: p.jar.length,
          primary: true,
        },
      ],
      dependencies: p.deps,
    },
  ];
}

const curseforgeEntry = {
  id: 238222,
  gameId: 432,
  name: "Just Enough Items (JEI)",
  slug: "jei",
  links: { websiteUrl: "https://www.curseforge.com/minecraft/mc-mods/jei", wikiUrl: "", issuesUrl: "", sourceUrl: null },
  summary: "View Items and Recipes",
  status: 4,
  downloadCount: 300000000,
  isFeatured: false,
  primaryCategoryId: 423,
  categories: [{ id: 423, gameId: 432, name: "Map and Information" }],
  classId: 6,
  authors: [{ id: 1, name: "mezz", url: "https://www.curseforge.com/members/mezz" }],
  logo: null,
  screenshots: [],
  mainFileId: 4567890,
  latestFiles: [],
  latestFilesIndexes: [],
  dateCreated: "2015-11-23T21:21:34.653Z",
  dateModified: "2023-08-10T12:00:00.123Z",
  dateReleased: "2023-08-10T12:00:00.123Z",
  allowModDistribution: true,
  gamePopularityRank: 1,
  isAvailable: true,
  thumbsUpCount: 0,
};

// The Java runtime index of the fixture with the linux gamma build's manifest on the official
// address, which only the mirror answers.
function runtimeSite() {
  const file = (path, body, executable = false) => ({
    type: "file",
    executable,
    downloads: { raw: { url: `${OFFICIAL}/v1/objects/${sha("sha1", body)}/${path.split("/").pop()}`, sha1: sha("sha1", body), size: body.length } },
  });
  const manifest = JSON.stringify({
    files: { bin: { type: "directory" }, "bin/java": file("bin/java", JAVA, true), release: file("release", RELEASE) },
  });
  const index = JSON.parse(readFileSync(join(fixtures, "mojang/runtime/all.json"), "utf8"));
  index.linux["java-runtime-gamma"][0].manifest = {
    url: `${OFFICIAL}/v1/packages/${sha("sha1", manifest)}/manifest.json`,
    sha1: sha("sha1", manifest),
    size: Buffer.byteLength(manifest),
  };
  const objects = new Map([JAVA, RELEASE].map((b) => [sha("sha1", b), b]));
  return { index: JSON.stringify(index), manifest, objects };
}

async function startPlatforms() {
  const runtime = runtimeSite();
  const hits = [];
  let base = "";
  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    let path = url.pathname;
    hits.push(req.url);
    const json = (v) => {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify(v));
    };
    const bytes = (b) => {
      res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": b.length });
      res.end(b);
    };
    let m;
    if (path.startsWith("/modrinth/")) path = path.slice("/modrinth".length);
    if (path === "/mc/game/version_manifest_v2.json") return bytes(readFileSync(join(fixtures, "mojang/version_manifest_v2.json")));
    if (path === RUNTIME_INDEX) return bytes(Buffer.from(runtime.index));
    if (/^\/v1\/packages\/[0-9a-f]+\/manifest\.json$/.test(path)) return bytes(Buffer.from(runtime.manifest));
    if ((m = path.match(/^\/v1\/objects\/([0-9a-f]+)\//)) && runtime.objects.has(m[1])) return bytes(runtime.objects.get(m[1]));
    if (path === "/v2/search") {
      const offset = Number(url.searchParams.get("offset") ?? 0);
      const all = [modrinthHit("SODIUM", "Sodium", 98000000), modrinthHit("FABAPI", "Fabric API", 120000000)];
      return json({ hits: all.slice(offset, offset + 20), offset, limit: 20, total_hits: all.length });
    }
    if ((m = path.match(/^\/v2\/project\/([^/]+)\/version$/))) {
      const v = modrinthVersions(m[1], base);
      return v ? json(v) : res.writeHead(404).end();
    }
    if ((m = path.match(/^\/v2\/version\/([^/]+)-v1$/)) && PROJECTS[m[1]]) return json(modrinthVersions(m[1], base)[0]);
    if ((m = path.match(/^\/v2\/project\/([^/]+)$/))) return PROJECTS[m[1]] ? json(modrinthProject(m[1])) : res.writeHead(404).end();
    if ((m = path.match(/^\/files\/(.+)$/))) {
      const p = Object.values(PROJECTS).find((x) => x.file === m[1]);
      return p ? bytes(p.jar) : res.writeHead(404).end();
    }
    if (path === "/curseforge/v1/mods/search")
      return json({ data: [curseforgeEntry], pagination: { index: 0, pageSize: 20, resultCount: 1, totalCount: 1 } });
    res.writeHead(404).end();
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const { port } = server.address();
  base = `http://127.0.0.1:${port}`;
  return {
    base,
    host: `127.0.0.1:${port}`,
    hits,
    close: () => new Promise((ok) => server.close(ok)),
  };
}

const FABRIC_VERSION = JSON.stringify({
  id: "fab",
  inheritsFrom: "1.20.1",
  type: "release",
  mainClass: "net.fabricmc.loader.impl.launch.knot.KnotClient",
  libraries: [],
});

async function openSection(page, name) {
  await page.getByRole("tab", { name: "下载" }).click();
  await page.getByRole("button", { name, exact: true }).click();
}

export async function modsChecks({ browser, check, expect, artifacts }) {
  const platforms = await startPlatforms();
  const endpoints = {
    // The loader hosts get closed addresses of their own, so that the mirror's address rewriting
    // takes the game-metadata addresses for what they are.
    fabricMeta: `${OFFICIAL}/fabric-meta`,
    fabricMaven: `${OFFICIAL}/fabric-maven`,
    forgeFiles: `${OFFICIAL}/forge-files`,
    forgeMaven: `${OFFICIAL}/forge-maven`,
    neoforgeMaven: `${OFFICIAL}/neoforge-maven`,
    modrinthApiBase: platforms.base,
    curseforgeApi: OFFICIAL.slice("http://".length),
    modMirrorHost: platforms.host,
    bmclapiBase: platforms.base,
  };
  try {
    await check("mods: search both platforms, open a project, install its file into a version's mods folder", async () => {
      const server = await startRealServer({ endpoints, files: { "versions/fab/fab.json": FABRIC_VERSION } });
      const { page, context, problems } = await openRealPage(browser, server);
      try {
        await openSection(page, "Mod");
        const results = page.getByTestId("mod-results");
        await results.getByText("Fabric API", { exact: true }).waitFor();
        await results.getByText("已显示全部 2 个结果").waitFor();
        await page.getByRole("tab", { name: "CurseForge" }).click();
        await results.getByText("Just Enough Items (JEI)").waitFor();
        await page.getByRole("tab", { name: "Modrinth" }).click();
        await results.getByText("Sodium", { exact: true }).click();

        const panel = page.getByTestId("project-panel");
        await panel.getByRole("button", { expanded: false }).click();
        const body = page.getByTestId("markdown-body");
        await body.getByText("Fast chunk rendering").waitFor();
        expect((await body.locator("script").count()) === 0, "no script element");
        expect(!(await body.innerHTML()).match(/onclick|javascript:/i), "no handler or javascript: link");
        await body.getByText("wiki").click();
        expect(page.url().startsWith(server.url), `still on the page: ${page.url()}`);
        const opened = await page.evaluate(() => window.__kvrCalls.filter((c) => c.cmd === "plugin:opener|open_url").map((c) => c.args.url));
        expect(JSON.stringify(opened) === JSON.stringify(["https://example.org/wiki"]), `opened ${opened}`);
        expect((await page.evaluate(() => window.__pwned)) === undefined, "nothing of the body ran");

        await page.getByText("1.20.1 · Fabric", { exact: true }).click();
        const drawer = page.getByTestId("side-drawer");
        await drawer.getByText("sodium-fabric-0.5.8.jar").waitFor();
        await drawer.getByText("依赖（1）").waitFor();
        await page.waitForTimeout(500);
        for (const mode of ["light", "dark"]) {
          if (mode === "dark") {
            await page.getByRole("button", { name: "切换深浅色" }).click();
            await page.mouse.move(600, 740);
            await page.waitForTimeout(500);
          }
          await page.screenshot({ path: join(artifacts, `mod-detail-${mode}.png`) });
        }
        await drawer.getByRole("button", { name: "下载", exact: true }).click();
        await drawer.getByText("已完成").waitFor({ timeout: 20_000 });
        const jar = join(server.dataRoot, "versions/fab/mods/sodium-fabric-0.5.8.jar");
        expect(existsSync(jar) && readFileSync(jar).equals(JAR), "the file is in the version's mods folder");
        const installs = await answered(page, "resource_install");
        expect(installs.length === 1 && "ok" in installs[0], `install answer ${JSON.stringify(installs)}`);
        // After the refresh the version counts as having the mod.
        await page.getByText("已安装 · 点一下查看文件与依赖").waitFor();
        expect(problems.length === 0, problems.join("\n"));
      } finally {
        await context.close();
        await server.close();
      }
    });

    await check("java: install an official runtime from a loopback mirror, then remove it with two clicks", async () => {
      const server = await startRealServer({ endpoints });
      const { page, context, problems } = await openRealPage(browser, server);
      try {
        await openSection(page, "Java 运行环境");
        const row = page.getByTestId("java-java-runtime-gamma");
        await row.getByRole("button", { name: /下载/ }).click();
        await row.getByText("已安装").waitFor({ timeout: 30_000 });
        const java = join(server.dataRoot, "java/java-runtime-gamma/bin/java");
        expect(existsSync(java) && (statSync(java).mode & 0o100) !== 0, "bin/java is there and executable");
        await page.getByText("KVR 管理", { exact: true }).waitFor();
        await page.waitForTimeout(300);
        await page.screenshot({ path: join(artifacts, "java-runtimes-light.png") });
        await row.getByRole("button", { name: "删除" }).click();
        await row.getByRole("button", { name: "确认删除" }).click();
        await page.getByText("已删除 Java 17（java-runtime-gamma）").waitFor();
        await row.getByRole("button", { name: /下载/ }).waitFor();
        expect(!existsSync(java), "the runtime is gone");
        expect(platforms.hits.some((h) => h === RUNTIME_INDEX), "the index came from the mirror");
        expect(problems.length === 0, problems.join("\n"));
      } finally {
        await context.close();
        await server.close();
      }
    });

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
  } finally {
    await platforms.close();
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
