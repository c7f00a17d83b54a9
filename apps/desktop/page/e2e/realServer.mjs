// The page against the real command layer: `kvr-page-server` ($KVR_PAGE_SERVER, built by CMake)
// serves the embedded page and hands every call to the very dispatcher `kavrel` runs, over a state
// built on a temporary data root of its own. Use in an e2e file:
//
//   import { startRealServer, openRealPage } from "./realServer.mjs";
//   const server = await startRealServer({
//     config: 'schemaVersion = 1\n[ui]\nthemeMode = "dark"\n',   // optional: config.toml before start
//     endpoints: { bmclapiBase: mirrorBase },                     // optional: loopback mirrors/platforms;
//                                                                  // every other role is a closed port
//     files: { "versions/1.20.1/1.20.1.json": text },              // optional: files under the data root
//   });
//   const { page, context, problems } = await openRealPage(browser, server);
//   ... drive the page ...
//   readFileSync(join(server.dataRoot, "config.toml"), "utf8")     // assert what landed on disk
//   await server.queueDialog({ path: "/tmp/x.json" })              // the next native dialog's outcome
//   await server.appRecord()                                       // {exits, traySyncs, dialogs}
//   await context.close(); await server.close();                   // close also removes the folders
//
// In the page: `window.__kvrCalls` lists every call ({cmd, args, reply}; reply is set once the
// answer is in: wait for it with `answered(page, cmd, n)` before looking at disk), `window.__kvrEvents` every
// event received ({event, payload}). Only the window's own operations (`plugin:window|…`, opening
// a link) are answered in the page, since no window exists here; everything else is real.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";

export const realServerAvailable = () => Boolean(process.env.KVR_PAGE_SERVER);

// Every address role points at a closed loopback port unless a test names its own server, so no
// call of the page ever leaves this machine (and a refused connection fails at once).
const NOWHERE = "http://127.0.0.1:9";
export const closedEndpoints = Object.fromEntries(
  [
    "gameFiles", "versionMetadata", "launcher", "launcherMetadata", "libraries", "assetObjects", "fabricMeta",
    "fabricMaven", "forgeFiles", "forgeMaven", "neoforgeMaven", "modrinthApiBase", "curseforgeApiBase",
    "curseforgeFileCdnBase", "bmclapiBase", "authlibInjectorBase",
  ].map((k) => [k, NOWHERE]).concat([["updateManifest", `${NOWHERE}/update.json`]]),
);

export async function startRealServer({ config, endpoints, files = {} } = {}) {
  const bin = process.env.KVR_PAGE_SERVER;
  if (!bin) throw new Error("KVR_PAGE_SERVER is not set (the build makes kvr-page-server)");
  const root = mkdtempSync(join(tmpdir(), "kvr-page-e2e-"));
  const dataRoot = join(root, "data");
  const cacheRoot = join(root, "cache");
  const home = join(root, "home");
  for (const d of [dataRoot, cacheRoot, home]) mkdirSync(d, { recursive: true });
  if (config !== undefined) writeFileSync(join(dataRoot, "config.toml"), config);
  for (const [rel, body] of Object.entries(files)) {
    const full = join(dataRoot, rel);
    mkdirSync(dirname(full), { recursive: true });
    writeFileSync(full, body);
  }
  const args = ["--data-root", dataRoot, "--cache-root", cacheRoot, "--secret-key-file", join(root, "secret.key")];
  const file = join(root, "endpoints.json");
  writeFileSync(file, JSON.stringify({ ...closedEndpoints, ...endpoints }));
  args.push("--endpoints", file);
  // Nothing of the user's own folders: the home and XDG folders point into the temporary root.
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    KVR_HOME: dataRoot,
  };
  // stdin stays open as long as we want the server; closing it (or our own death) ends it.
  const child = spawn(bin, args, { stdio: ["pipe", "pipe", "pipe"], env });
  let log = "";
  child.stderr.on("data", (d) => {
    log += d;
    if (log.length > 200_000) log = log.slice(-100_000);
  });
  const exited = new Promise((ok) => child.on("exit", (code, signal) => ok(code ?? signal)));
  const { url, key } = await new Promise((ok, fail) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/(http:\/\/127\.0\.0\.1:\d+\/) key=([0-9a-f]+)/);
      if (m) ok({ url: m[1], key: m[2] });
    });
    exited.then((code) => fail(new Error(`kvr-page-server exited with ${code}\n${log}`)));
  });
  const post = (path, body) => fetch(new URL(path, url), { method: "POST", body: JSON.stringify(body) });
  return {
    url,
    key,
    root,
    dataRoot,
    cacheRoot,
    log: () => log,
    /** Runs one command outside the page, e.g. to set up state: resolves with {ok} or {error}. */
    invoke: async (cmd, args = {}) => (await post("/__kvr/invoke", { key, cmd, args })).json(),
    queueDialog: async (outcome) => {
      const r = await post("/__test/dialog", outcome.cancel ? { cancel: true } : { path: outcome.path });
      if (!r.ok) throw new Error(`queueDialog: ${r.status}`);
    },
    appRecord: async () => (await fetch(new URL("/__test/app", url))).json(),
    close: async () => {
      child.stdin.end();
      const code = await exited;
      rmSync(root, { recursive: true, force: true });
      if (code !== 0) throw new Error(`kvr-page-server ended with ${code}\n${log.slice(-4000)}`);
    },
  };
}

// The shell's bridge inside chromium, installed before any page script: the same globals and
// message format as the window's, with the calls carried to kvr-page-server.
export function installRealBridge({ key }) {
  const calls = [];
  const events = [];
  let maximized = false;
  // The window's granted operations; anything else under "plugin:" is refused by name, as there.
  const windowOps = {
    "plugin:window|is_maximized": () => maximized,
    "plugin:window|toggle_maximize": () => {
      maximized = !maximized;
      setTimeout(() => window.__KVR_EVENT__?.("window://resized", { maximized }), 0);
      return null;
    },
    "plugin:window|internal_toggle_maximize": () => windowOps["plugin:window|toggle_maximize"](),
    "plugin:window|minimize": () => null,
    "plugin:window|close": () => null,
    "plugin:window|start_dragging": () => null,
    "plugin:window|start_resize_dragging": () => null,
    "plugin:event|listen": () => null,
    "plugin:event|unlisten": () => null,
    "plugin:opener|open_url": () => null,
  };
  // Calls wait for the event stream, so that no event of a call's work can be missed.
  const ready = new Promise((resolve) => {
    const stream = new EventSource("/__kvr/events");
    stream.onopen = () => resolve();
    stream.onmessage = (m) => {
      const { event, payload } = JSON.parse(m.data);
      events.push({ event, payload });
      window.__KVR_EVENT__?.(event, payload);
    };
  });
  Object.defineProperty(window, "__KVR__", { value: Object.freeze({ key }), writable: false });
  window.__kvrCalls = calls;
  window.__kvrEvents = events;
  window.webkit = {
    messageHandlers: {
      kvr: {
        postMessage(message) {
          const { key: sent, cmd, args } = JSON.parse(message);
          // A wrong key gets no answer at all, as with the shell.
          if (sent !== key) return new Promise(() => {});
          const entry = { cmd, args, reply: undefined };
          calls.push(entry);
          if (cmd.startsWith("plugin:")) {
            const op = windowOps[cmd];
            entry.reply = op ? { ok: op(args) ?? null } : { error: `Command ${cmd} not allowed by ACL` };
            return Promise.resolve(JSON.stringify(entry.reply));
          }
          return ready
            .then(() => fetch("/__kvr/invoke", { method: "POST", body: message, cache: "no-store" }))
            .then((r) => r.text())
            .then((text) => {
              entry.reply = JSON.parse(text);
              return text;
            });
        },
      },
    },
  };
}

/** A fresh browser context on the server's page, waited until the title bar is there. */
export async function openRealPage(browser, server, { viewport = { width: 1180, height: 760 }, colorScheme = "light", path = "" } = {}) {
  const context = await browser.newContext({ viewport, locale: "zh-CN", colorScheme });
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
  await page.addInitScript(installRealBridge, { key: server.key });
  await page.goto(new URL(path, server.url).href);
  await page.getByTestId("title-bar").waitFor();
  return { page, context, problems };
}

/** The calls of one command the page made, oldest first. */
export const callsOf = (page, cmd) =>
  page.evaluate((c) => window.__kvrCalls.filter((x) => x.cmd === c).map((x) => x.args), cmd);

/** Waits until the page's `n`-th call of `cmd` has its answer; resolves with the replies so far. */
export async function answered(page, cmd, n = 1) {
  await page.waitForFunction(
    ([c, k]) => window.__kvrCalls.filter((x) => x.cmd === c && x.reply !== undefined).length >= k,
    [cmd, n],
  );
  return page.evaluate((c) => window.__kvrCalls.filter((x) => x.cmd === c).map((x) => x.reply), cmd);
}
