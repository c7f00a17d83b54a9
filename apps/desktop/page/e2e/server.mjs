// Serves a built page on 127.0.0.1 the way the shell's scheme does: exact path, then ".html", then
// "/index.html", then "/index.html" of the root; with the page's content security policy.
import { createServer } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { extname, join, normalize, sep } from "node:path";

// The window's own policy (the shell sends the same header).
export const PAGE_CSP = [
  "default-src 'self'",
  "script-src 'self'",
  "object-src 'none'",
  "frame-src 'none'",
  "child-src 'none'",
  "worker-src 'self'",
  "img-src 'self' data: blob: https:",
  "style-src 'self' 'unsafe-inline'",
  "font-src 'self' data:",
  "connect-src 'self'",
  "media-src 'self' data:",
  "base-uri 'none'",
  "form-action 'none'",
  "frame-ancestors 'none'",
].join("; ");

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".json": "application/json",
};

async function fileAt(root, path) {
  const full = normalize(join(root, path));
  if (full !== root && !full.startsWith(root + sep)) return null;
  try {
    if (!(await stat(full)).isFile()) return null;
    return { full, body: await readFile(full) };
  } catch {
    return null;
  }
}

export function serveDist(root) {
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://127.0.0.1").pathname);
    const p = path.startsWith("/") ? path : `/${path}`;
    const hit =
      (await fileAt(root, p)) ??
      (await fileAt(root, `${p}.html`)) ??
      (await fileAt(root, `${p}/index.html`)) ??
      (await fileAt(root, "/index.html"));
    if (!hit) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      "Content-Type": TYPES[extname(hit.full)] ?? "application/octet-stream",
      "Content-Security-Policy": PAGE_CSP,
      "Cache-Control": "no-store",
    });
    res.end(hit.body);
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}
