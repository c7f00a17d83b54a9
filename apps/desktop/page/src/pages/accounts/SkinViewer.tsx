import { useEffect, useRef, useState } from "react";
import { Box } from "@mui/material";
import { SkinViewer as Renderer, WalkingAnimation } from "skinview3d";
import { viewerFade } from "../../theme/tokens";
import type { SkinModel } from "./types";

export interface SkinViewerProps {
  skin: string;
  cape?: string | null;
  model: SkinModel;
  height?: number;
}

export const SKIN_VIEWER_ZOOM = 0.72;
export const SKIN_VIEWER_ROTATE_SPEED = 0.6;
export const WINDOW_RESIZE_DEBOUNCE_MS = 180;
const FALLBACK_WIDTH = 220;

const dataUrl = (base64: string) => `data:image/png;base64,${base64}`;

function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

// The skins come in as Base64 answers of the native side and are loaded from data URLs, so the
// renderer never reaches outside the page.
export function SkinViewer({ skin, cape = null, model, height = 128 }: SkinViewerProps) {
  const box = useRef<HTMLDivElement | null>(null);
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const [viewer, setViewer] = useState<Renderer | null>(null);
  const heightRef = useRef(height);
  heightRef.current = height;

  useEffect(() => {
    const el = canvas.current;
    if (!el) return;
    const reduced = prefersReducedMotion();
    const v = new Renderer({ canvas: el, width: box.current?.clientWidth || FALLBACK_WIDTH, height: heightRef.current });
    v.controls.enabled = true;
    v.zoom = SKIN_VIEWER_ZOOM;
    v.autoRotate = true;
    v.autoRotateSpeed = SKIN_VIEWER_ROTATE_SPEED;
    const walk = new WalkingAnimation();
    walk.headBobbing = true;
    v.animation = walk;
    revealState.set(v, { revealed: false, reduced });
    setViewer(v);

    const fit = () => {
      const w = box.current?.clientWidth ?? 0;
      if (w > 0 && heightRef.current > 0) v.setSize(w, heightRef.current);
    };
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(() => fit()) : null;
    if (observer && box.current) observer.observe(box.current);
    let debounce: ReturnType<typeof setTimeout> | undefined;
    const onWindowResize = () => {
      clearTimeout(debounce);
      debounce = setTimeout(fit, WINDOW_RESIZE_DEBOUNCE_MS);
    };
    window.addEventListener("resize", onWindowResize);
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", onWindowResize);
      clearTimeout(debounce);
      setViewer(null);
      v.dispose();
      // Its WebGL context goes with the view, not whenever the canvas happens to be collected.
      v.renderer.forceContextLoss();
    };
  }, []);

  useEffect(() => {
    if (!viewer) return;
    viewer.setSize(box.current?.clientWidth || FALLBACK_WIDTH, height);
  }, [viewer, height]);

  useEffect(() => {
    if (!viewer || !skin) return;
    let current = true;
    const reveal = () => {
      if (current) revealViewer(viewer, box.current);
    };
    (async () => {
      try {
        await viewer.loadSkin(dataUrl(skin), { model });
        if (!current) return;
        if (cape) await viewer.loadCape(dataUrl(cape));
        else viewer.loadCape(null);
        if (!current) return;
        requestAnimationFrame(reveal);
      } catch {
        reveal();
      }
    })();
    return () => {
      current = false;
    };
  }, [viewer, skin, cape, model]);

  return (
    <Box
      ref={box}
      aria-hidden
      data-testid="skin-viewer"
      sx={{ width: "100%", height, opacity: 0, position: "relative", "& canvas": { display: "block", width: "100%", height: "100%" } }}
    >
      <canvas ref={canvas} />
    </Box>
  );
}

const revealState = new WeakMap<Renderer, { revealed: boolean; reduced: boolean }>();

function show(el: HTMLElement | null) {
  if (el) el.style.opacity = "1";
}

/** Once per viewer: a fade in, or at once when reduced motion is asked or there is no container. */
function revealViewer(viewer: Renderer, el: HTMLElement | null) {
  const state = revealState.get(viewer);
  if (!state || state.revealed) return;
  state.revealed = true;
  if (state.reduced || !el || typeof el.animate !== "function") {
    show(el);
    return;
  }
  // The final opacity is set first, so a fade that fails or is cut short still leaves it visible.
  show(el);
  try {
    el.animate([{ opacity: 0 }, { opacity: 1 }], { duration: viewerFade.duration, easing: viewerFade.easing });
  } catch {
    // Visible already.
  }
}

export default SkinViewer;
