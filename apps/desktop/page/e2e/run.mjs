// End-to-end checks of the built page in Debian's chromium, driven by playwright-core, against the
// real command layer (kvr-page-server, see realServer.mjs). Each area's checks live in a file of
// their own that exports `async (t) => {…}` and is listed in `suites` below; `t` gives
// { browser, check(name, fn), expect(cond, what), artifacts }. Screenshots go to $KVR_E2E_ARTIFACTS.
import { accessSync, constants, mkdirSync } from "node:fs";
import { delimiter, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { realServerAvailable } from "./realServer.mjs";
import { shellChecks } from "./shell.mjs";
import { downloadChecks } from "./download.mjs";
import { launchChecks } from "./launch.mjs";
import { settingsChecks } from "./settings.mjs";
import { modsChecks } from "./mods.mjs";

const suites = [shellChecks, downloadChecks, launchChecks, settingsChecks, modsChecks];

const pageDir = resolve(dirname(fileURLToPath(import.meta.url)), "..");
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

const results = [];
async function check(name, fn) {
  try {
    await fn();
    results.push({ name, ok: true });
    console.log(`ok   ${name}`);
  } catch (e) {
    results.push({ name, ok: false });
    console.log(`FAIL ${name}\n     ${String(e?.stack ?? e).split("\n").slice(0, 6).join("\n     ")}`);
  }
}

function expect(cond, what) {
  if (!cond) throw new Error(what);
}

async function main() {
  const executablePath = findChromium();
  if (!executablePath) {
    console.error("chromium not found on PATH (Debian package chromium; or set KVR_CHROMIUM)");
    process.exit(1);
  }
  if (!realServerAvailable()) {
    console.error("KVR_PAGE_SERVER is not set: run through ctest (page_e2e), which names the built kvr-page-server");
    process.exit(1);
  }
  mkdirSync(artifacts, { recursive: true });
  const browser = await chromium.launch({
    executablePath,
    headless: true,
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  try {
    for (const suite of suites) await suite({ browser, check, expect, artifacts });
  } finally {
    await browser.close();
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
