import { openUrl, windowOps } from "./bridge";

/** Marks an element whose own press starts a window move. */
export const DRAG_REGION_ATTR = "data-kvr-drag-region";

const OUTWARD_SCHEMES = new Set(["http:", "https:", "mailto:", "tel:"]);

/** How far a pressed pointer must travel before the press becomes a window move. */
export const DRAG_THRESHOLD_PX = 4;

// A press on a drag region only arms the move: starting it at once would hand the pointer to the
// window manager, which then swallows the second press of a double click (maximise).
let armed: { x: number; y: number } | null = null;

function onMouseDown(e: MouseEvent): void {
  armed = null;
  // Only the pressed element itself counts, and only the first press: the title bar handles the
  // double click (toggle maximise) itself.
  if (e.button !== 0 || e.detail > 1) return;
  const target = e.target;
  if (!(target instanceof Element) || !target.hasAttribute(DRAG_REGION_ATTR)) return;
  e.preventDefault();
  armed = { x: e.screenX, y: e.screenY };
}

function onMouseMove(e: MouseEvent): void {
  if (!armed) return;
  if ((e.buttons & 1) === 0) {
    armed = null;
    return;
  }
  if (Math.hypot(e.screenX - armed.x, e.screenY - armed.y) < DRAG_THRESHOLD_PX) return;
  armed = null;
  windowOps.startDragging().catch(() => {});
}

function onMouseUp(): void {
  armed = null;
}

function onClick(e: MouseEvent): void {
  if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
  const link = e.composedPath().find((n): n is HTMLAnchorElement => n instanceof HTMLAnchorElement);
  if (!link || !link.getAttribute("href")) return;
  if (link.target !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
  let url: URL;
  try {
    url = new URL(link.href, document.baseURI);
  } catch {
    return;
  }
  if (!OUTWARD_SCHEMES.has(url.protocol)) return;
  e.preventDefault();
  openUrl(url.href).catch(() => {});
}

let installed = false;

/** The window-drag and outward-link handlers the frameless window needs; installed once. */
export function installShellHandlers(doc: Document = document): void {
  if (installed) return;
  installed = true;
  doc.addEventListener("mousedown", onMouseDown);
  doc.addEventListener("mousemove", onMouseMove);
  doc.addEventListener("mouseup", onMouseUp);
  doc.addEventListener("click", onClick);
}
