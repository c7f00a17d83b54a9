// A game-file mirror on 127.0.0.1 for end-to-end installs: tools/make-mirror.py builds it from the
// shared fixtures (documents rewritten to this server, made-up files with their listed sizes) and
// this serves it at the official roles. Use with startRealServer:
//
//   const mirror = await startMirror({ version: "1.8.9", shape: "1.8.9=1.12.2:8:12" });
//   const server = await startRealServer({ endpoints: mirror.endpoints, config: mirror.config });
//   ... install_start {versionId: "1.8.9"} ...; await mirror.close();
import { spawnSync } from "node:child_process";
import { createReadStream, existsSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../../../..");
const fixtures = process.env.KVR_FIXTURES_DIR ?? resolve(repo, "../shared/fixtures");

export async function startMirror({ version, shape } = {}) {
  const root = mkdtempSync(join(tmpdir(), "kvr-mirror-"));
  const mounts = [
    ["/meta/", root],
    ["/data/", root],
    ["/libraries/", join(root, "maven")],
    ["/objects/", join(root, "assets")],
  ];
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://127.0.0.1").pathname);
    for (const [prefix, dir] of mounts) {
      if (!path.startsWith(prefix)) continue;
      const full = normalize(join(dir, path.slice(prefix.length)));
      if (!full.startsWith(dir + sep) || !existsSync(full) || !statSync(full).isFile()) break;
      res.writeHead(200, { "Content-Length": statSync(full).size, "Content-Type": "application/octet-stream" });
      createReadStream(full).pipe(res);
      return;
    }
    res.writeHead(404).end();
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const base = `http://127.0.0.1:${server.address().port}`;
  const args = [join(repo, "tools/make-mirror.py"), "--fixtures", fixtures, "--out", root, "--official", base];
  if (shape) args.push("--shape", shape);
  args.push(version);
  const made = spawnSync("python3", args, { encoding: "utf8" });
  if (made.status !== 0) throw new Error(`make-mirror.py failed: ${made.stderr}`);
  return {
    base,
    endpoints: {
      versionMetadata: `${base}/meta`,
      launcherMetadata: `${base}/meta`,
      gameFiles: `${base}/data`,
      launcher: `${base}/data`,
      libraries: `${base}/libraries`,
      assetObjects: `${base}/objects`,
    },
    // The official source, so that nothing is asked of the (closed) built-in mirror first.
    config: 'schemaVersion = 1\n\n[mirror.provider]\nkind = "official"\n',
    close: async () => {
      await new Promise((ok) => server.close(ok));
      rmSync(root, { recursive: true, force: true });
    },
  };
}
