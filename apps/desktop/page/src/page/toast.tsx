import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useRef,
  useState,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
} from "react";
import { Box, IconButton } from "@mui/material";
import { useTheme } from "@mui/material/styles";
import CloseRoundedIcon from "@mui/icons-material/CloseRounded";
import { alpha } from "../theme/colour";

export type ToastSeverity = "success" | "info" | "warning" | "error";

export interface Toast {
  id: number;
  message: string;
  severity: ToastSeverity;
}

export const TOAST_DURATION: Record<ToastSeverity, number> = {
  success: 3200,
  info: 3200,
  warning: 4200,
  error: 6000,
};

export const toastMotion = {
  enter: 320,
  enterCurve: "cubic-bezier(0.16, 1, 0.3, 1)",
  exit: 200,
  exitCurve: "cubic-bezier(0.4, 0, 1, 1)",
  collapse: 280,
  swipeThreshold: 72,
  width: 360,
  top: 60,
  offscreen: 48,
  removeAfter: 320,
  maxToasts: 4,
} as const;

type Show = (message: string, severity?: ToastSeverity) => void;

const ToastContext = createContext<Show | null>(null);
const NOOP: Show = () => {};

export function useToast(): Show {
  return useContext(ToastContext) ?? NOOP;
}

let nextId = 1;

export function ToastHost({ children }: { children?: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const show = useCallback<Show>((message, severity = "info") => {
    const toast = { id: nextId++, message, severity };
    setToasts((list) => [toast, ...list].slice(0, toastMotion.maxToasts));
  }, []);
  const remove = useCallback((id: number) => setToasts((list) => list.filter((t) => t.id !== id)), []);

  return (
    <ToastContext.Provider value={show}>
      {children}
      <Box
        data-testid="toast-area"
        sx={{
          position: "fixed",
          top: toastMotion.top,
          right: 16,
          width: toastMotion.width,
          maxWidth: "calc(100vw - 32px)",
          zIndex: (t) => t.zIndex.snackbar,
          display: "flex",
          flexDirection: "column",
          pointerEvents: "none",
        }}
      >
        {toasts.map((t) => (
          <ToastItem key={t.id} toast={t} onGone={remove} />
        ))}
      </Box>
    </ToastContext.Provider>
  );
}

function ToastItem({ toast, onGone }: { toast: Toast; onGone: (id: number) => void }) {
  const theme = useTheme();
  const colour = theme.palette[toast.severity].main;
  const duration = TOAST_DURATION[toast.severity];
  const [entered, setEntered] = useState(false);
  const [closing, setClosing] = useState(false);
  const [drag, setDrag] = useState<{ offset: number; active: boolean }>({ offset: 0, active: false });
  const hovered = useRef(false);
  const dragging = useRef<{ startX: number; pointerId: number } | null>(null);
  const closingRef = useRef(false);
  const remaining = useRef(duration);
  const bar = useRef<HTMLDivElement>(null);

  const dismiss = useCallback(() => {
    if (closingRef.current) return;
    closingRef.current = true;
    setClosing(true);
  }, []);

  useEffect(() => {
    if (!closing) return;
    const timer = setTimeout(() => onGone(toast.id), toastMotion.removeAfter);
    return () => clearTimeout(timer);
  }, [closing, onGone, toast.id]);

  // Entered two display frames after mount, so the off-screen start state is painted first.
  useEffect(() => {
    let second = 0;
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(() => setEntered(true));
    });
    return () => {
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
    };
  }, []);

  // The countdown runs on display frames and writes the bar directly, without re-rendering.
  useEffect(() => {
    if (!entered) return;
    let last = performance.now();
    let frame = requestAnimationFrame(function tick(now) {
      const t = typeof now === "number" ? now : performance.now();
      const dt = Math.max(0, t - last);
      last = t;
      if (!hovered.current && !dragging.current && !closingRef.current) {
        remaining.current -= dt;
        if (bar.current) bar.current.style.transform = `scaleX(${Math.max(0, remaining.current) / duration})`;
        if (remaining.current <= 0) {
          dismiss();
          return;
        }
      }
      if (!closingRef.current) frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
  }, [entered, duration, dismiss]);

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || closingRef.current) return;
    if ((e.target as Element).closest("[data-toast-close]")) return;
    dragging.current = { startX: e.clientX, pointerId: e.pointerId };
    e.currentTarget.setPointerCapture?.(e.pointerId);
    setDrag({ offset: 0, active: true });
  };
  const onPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const d = dragging.current;
    if (!d) return;
    setDrag({ offset: Math.max(0, e.clientX - d.startX), active: true });
  };
  const endDrag = (e: ReactPointerEvent<HTMLDivElement>) => {
    const d = dragging.current;
    if (!d) return;
    dragging.current = null;
    const offset = Math.max(0, e.clientX - d.startX);
    if (e.currentTarget.hasPointerCapture?.(d.pointerId)) e.currentTarget.releasePointerCapture(d.pointerId);
    // The countdown resumes at once; hovering pauses it again only after leaving and re-entering.
    hovered.current = false;
    if (offset > toastMotion.swipeThreshold) {
      setDrag({ offset, active: false });
      dismiss();
    } else {
      setDrag({ offset: 0, active: false });
    }
  };

  const shown = entered && !closing;
  const transform = shown
    ? `translateX(${drag.offset}px)`
    : closing && drag.offset > 0
      ? `translateX(calc(${drag.offset}px + 100% + ${toastMotion.offscreen}px))`
      : `translateX(calc(100% + ${toastMotion.offscreen}px))`;
  const transition = drag.active
    ? "none"
    : closing
      ? `transform ${toastMotion.exit}ms ${toastMotion.exitCurve}, opacity ${toastMotion.exit}ms ease`
      : `transform ${toastMotion.enter}ms ${toastMotion.enterCurve}, opacity 200ms ease`;

  return (
    <Box
      data-testid="toast-row"
      sx={{
        display: "grid",
        gridTemplateRows: shown ? "1fr" : "0fr",
        transition: `grid-template-rows ${toastMotion.collapse}ms ${closing ? toastMotion.exitCurve : toastMotion.enterCurve}`,
      }}
    >
      <Box sx={{ minHeight: 0, overflow: "visible" }}>
        <Box
          role="status"
          data-toast-id={toast.id}
          data-closing={closing ? "true" : undefined}
          onPointerEnter={() => (hovered.current = true)}
          onPointerLeave={() => (hovered.current = false)}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={endDrag}
          onPointerCancel={endDrag}
          style={{
            transform,
            transition,
            opacity: shown ? (drag.active ? Math.max(0.4, 1 - drag.offset / 280) : 1) : 0,
          }}
          sx={{
            pointerEvents: "auto",
            position: "relative",
            overflow: "hidden",
            display: "flex",
            alignItems: "flex-start",
            gap: "4px",
            py: "8px",
            pl: "4px",
            pr: "14px",
            mb: "8px",
            borderRadius: "16px",
            border: `1px solid ${theme.palette.divider}`,
            background: `linear-gradient(${alpha(colour, 0.07)}, ${alpha(colour, 0.07)}), ${theme.palette.surface.solid}`,
            cursor: drag.active ? "grabbing" : "grab",
            userSelect: "none",
            touchAction: "pan-y",
          }}
        >
          <IconButton
            data-toast-close
            aria-label="关闭提示"
            onClick={dismiss}
            sx={{
              width: 26,
              height: 26,
              p: 0,
              flexShrink: 0,
              color: "text.secondary",
              "&:hover": { color: "text.primary", backgroundColor: alpha(colour, 0.12) },
            }}
          >
            <CloseRoundedIcon sx={{ fontSize: 16 }} />
          </IconButton>
          <Box
            sx={{
              fontSize: 13,
              lineHeight: 1.5,
              color: "text.primary",
              whiteSpace: "pre-wrap",
              overflowWrap: "anywhere",
              pt: "3px",
            }}
          >
            {toast.message}
          </Box>
          <Box sx={{ position: "absolute", left: 0, right: 0, bottom: 0, height: 2, backgroundColor: alpha(colour, 0.16) }}>
            <Box
              ref={bar}
              data-testid="toast-countdown"
              sx={{ height: "100%", backgroundColor: colour, transformOrigin: "left", transform: "scaleX(1)" }}
            />
          </Box>
        </Box>
      </Box>
    </Box>
  );
}
