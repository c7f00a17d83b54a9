import { useEffect, useRef, useState, useSyncExternalStore, type KeyboardEvent, type PointerEvent } from "react";
import { Box } from "@mui/material";
import { alpha } from "../theme/colour";

let splitDragging = false;
const splitListeners = new Set<() => void>();

function setSplitDragging(v: boolean) {
  if (splitDragging === v) return;
  splitDragging = v;
  for (const l of [...splitListeners]) l();
}

export function useSplitDragging(): boolean {
  return useSyncExternalStore(
    (fn) => {
      splitListeners.add(fn);
      return () => splitListeners.delete(fn);
    },
    () => splitDragging,
  );
}

export interface SplitHandleProps {
  orientation: "vertical" | "horizontal";
  value: number;
  min: number;
  max: number;
  onChange: (value: number) => void;
  resetValue: number;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function SplitHandle({ orientation, value, min, max, onChange, resetValue }: SplitHandleProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [dragging, setDragging] = useState(false);
  const vertical = orientation === "vertical";

  const valueAt = (e: PointerEvent) => {
    const parent = ref.current?.parentElement;
    if (!parent) return value;
    const box = parent.getBoundingClientRect();
    const size = vertical ? box.width : box.height;
    if (!size) return value;
    return clamp(vertical ? (e.clientX - box.left) / size : (e.clientY - box.top) / size, min, max);
  };

  useEffect(() => {
    if (!dragging) return;
    const body = document.body.style;
    const saved = { cursor: body.cursor, userSelect: body.userSelect };
    body.cursor = vertical ? "col-resize" : "row-resize";
    body.userSelect = "none";
    setSplitDragging(true);
    return () => {
      body.cursor = saved.cursor;
      body.userSelect = saved.userSelect;
      setSplitDragging(false);
    };
  }, [dragging, vertical]);

  const onKeyDown = (e: KeyboardEvent) => {
    const [less, more] = vertical ? ["ArrowLeft", "ArrowRight"] : ["ArrowUp", "ArrowDown"];
    let next: number | null = null;
    if (e.key === less) next = clamp(value - 0.02, min, max);
    else if (e.key === more) next = clamp(value + 0.02, min, max);
    else if (e.key === "Home") next = min;
    else if (e.key === "End") next = max;
    if (next === null) return;
    e.preventDefault();
    onChange(next);
  };

  const end = (e: PointerEvent<HTMLDivElement>) => {
    if (!dragging) return;
    setDragging(false);
    if (e.currentTarget.hasPointerCapture?.(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
  };

  return (
    <Box
      ref={ref}
      role="separator"
      tabIndex={0}
      aria-orientation={orientation}
      aria-valuenow={Math.round(value * 100)}
      aria-valuemin={Math.round(min * 100)}
      aria-valuemax={Math.round(max * 100)}
      data-dragging={dragging ? "true" : undefined}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        e.currentTarget.setPointerCapture?.(e.pointerId);
        setDragging(true);
      }}
      onPointerMove={(e) => dragging && onChange(valueAt(e))}
      onPointerUp={end}
      onPointerCancel={end}
      onDoubleClick={() => onChange(resetValue)}
      onKeyDown={onKeyDown}
      sx={{
        position: "relative",
        zIndex: 2,
        flexShrink: 0,
        cursor: vertical ? "col-resize" : "row-resize",
        touchAction: "none",
        outlineOffset: "-2px",
        ...(vertical ? { width: 10, alignSelf: "stretch" } : { height: 10, width: "100%" }),
        "& > .line": {
          position: "absolute",
          borderRadius: 999,
          backgroundColor: "divider",
          transition: "background-color 120ms ease, opacity 120ms ease",
          ...(vertical ? { top: 0, bottom: 0, left: 4, width: 2 } : { left: 0, right: 0, top: 4, height: 2 }),
        },
        "&:hover > .line": { backgroundColor: (t) => alpha(t.palette.brand.ink, 0.55) },
        "&[data-dragging] > .line": { backgroundColor: (t) => t.palette.brand.ink },
      }}
    >
      <span className="line" />
    </Box>
  );
}
