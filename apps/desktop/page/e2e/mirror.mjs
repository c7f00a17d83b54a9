// A game-file mirror on 127.0.0.1 made by tools/make-mirror.py from the real documents: the same
// folder served under the mirror's own layout (/mirror/…, for the custom mirror setting) and under
// the four official roles (/meta, /data, /libraries, /objects, for the address table).
//
//   const mirror = await startMirror(["1.12.2"]);
//   mirror.hold((path) => path.includes("/assets/"));   // such requests wait until release()
//   await mirror.held(1);                               // resolves once one request is waiting
//   mirror.release();                                   // answers every waiting request
//   mirror.serve("/fabric/v2/versions/loader", text);   // a fixed answer of another service
//   await mirror.close();
import { spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

const top = resolve(dirname(fileURLToPath(import.meta.url)), "../../../..");
export const fixtures = process.env.KVR_FIXTURES_DIR ?? join(top, "../shared/fixtures");

const ROLES = { mirror: "", meta: "", data: "", libraries: "maven", objects: "assets" };

export async function startMirror(versions) {
  const dir = mkdtempSync(join(tmpdir(), "kvr-e2e-mirror-"));
  let gate = null;
  let waiting = [];
  let heldCount = 0;
  const heldWaiters = [];
  const fixed = new Map();
  const server = createServer((req, res) => {
    const path = new URL(req.url, "http://127.0.0.1").pathname;
    if (fixed.has(path)) return void res.writeHead(200, { "Content-Type": "application/json" }).end(fixed.get(path));
    const m = path.match(/^\/([a-z]+)\/(.*)$/);
    const folder = m && ROLES[m[1]];
    if (!m || folder === undefined) return void res.writeHead(404).end();
    const file = normalize(join(dir, folder, decodeURIComponent(m[2])));
    if (!file.startsWith(dir + sep)) return void res.writeHead(404).end();
    let body;
    try {
      if (!statSync(file).isFile()) throw new Error("not a file");
      body = readFileSync(file);
    } catch {
      return void res.writeHead(404).end();
    }
    const answer = () => res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": body.length }).end(body);
    if (gate && gate(file.slice(dir.length))) {
      waiting.push(answer);
      heldCount++;
      for (const w of heldWaiters.splice(0)) w();
      return;
    }
    answer();
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const base = `http://127.0.0.1:${server.address().port}`;
  const made = spawnSync("python3", [join(top, "tools/make-mirror.py"), "--fixtures", fixtures, "--out", dir, "--official", base, ...versions], {
    stdio: ["ignore", "ignore", "inherit"],
  });
  if (made.status !== 0) throw new Error("make-mirror.py failed");
  return {
    base,
    /** The address table roles for startRealServer's `endpoints`. */
    endpoints: {
      versionMetadata: `${base}/meta`,
      launcherMetadata: `${base}/meta`,
      gameFiles: `${base}/data`,
      launcher: `${base}/data`,
      libraries: `${base}/libraries`,
      assetObjects: `${base}/objects`,
    },
    /** config.toml naming this mirror as the custom mirror, tried first. */
    config: `schemaVersion = 1\n\n[mirror]\nversionStrategy = "mirrorFirst"\ndownloadStrategy = "mirrorFirst"\n\n[mirror.provider]\nkind = "custom"\nvalue = "${base}/mirror"\n`,
    serve(path, body) {
      fixed.set(path, body);
    },
    hold(test) {
      gate = test;
    },
    held: (n) =>
      new Promise((ok) => {
        const check = () => (heldCount >= n ? ok() : heldWaiters.push(check));
        check();
      }),
    release() {
      gate = null;
      for (const answer of waiting.splice(0)) answer();
    },
    async close() {
      this.release();
      server.closeAllConnections?.();
      await new Promise((ok) => server.close(ok));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
