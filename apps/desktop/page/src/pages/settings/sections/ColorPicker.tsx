// A hue bar and a saturation/value square with a hex box; reports every colour it makes.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { Box, TextField } from "@mui/material";
import { hexToHsv, hsvToHex, normalizeHex } from "../../../theme/colour";

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));
const MARKER_EDGE = "2px solid #fff";
const MARKER_RING = "0 0 0 1px rgba(0,0,0,0.35)";

export function ColorPicker({ value, onChange }: { value: string; onChange: (colour: string) => void }) {
  const [hsv, setHsv] = useState<[number, number, number]>(() => hexToHsv(value));
  const [text, setText] = useState(value);
  const hsvRef = useRef(hsv);
  hsvRef.current = hsv;

  // A new value keeps h, s, v when they already make it (greys and black keep their hue).
  useEffect(() => {
    const [h, s, v] = hsvRef.current;
    if (hsvToHex(h, s, v) !== normalizeHex(value)) setHsv(hexToHsv(value));
    setText((t) => (normalizeHex(t) === normalizeHex(value) ? t : value));
  }, [value]);

  const report = (next: [number, number, number]) => {
    setHsv(next);
    const colour = hsvToHex(...next);
    setText(colour);
    onChange(colour);
  };

  const track = (fn: (x: number, y: number, rect: DOMRect) => void) => ({
    onPointerDown: (e: ReactPointerEvent<HTMLDivElement>) => {
      e.currentTarget.setPointerCapture?.(e.pointerId);
      const rect = e.currentTarget.getBoundingClientRect();
      fn(e.clientX - rect.left, e.clientY - rect.top, rect);
    },
    onPointerMove: (e: ReactPointerEvent<HTMLDivElement>) => {
      if (!e.currentTarget.hasPointerCapture?.(e.pointerId)) return;
      const rect = e.currentTarget.getBoundingClientRect();
      fn(e.clientX - rect.left, e.clientY - rect.top, rect);
    },
  });

  const [h, s, v] = hsv;
  const current = hsvToHex(h, s, v);
  return (
    <Box sx={{ width: 240, p: "12px", boxSizing: "border-box" }}>
      <Box
        data-testid="colour-square"
        {...track((x, y, r) => report([hsvRef.current[0], clamp01(x / (r.width || 1)), 1 - clamp01(y / (r.height || 1))]))}
        sx={{
          position: "relative",
          width: "100%",
          height: 118,
          borderRadius: "8px",
          cursor: "crosshair",
          touchAction: "none",
          background: `linear-gradient(to top, #000, transparent), linear-gradient(to right, #fff, ${hsvToHex(h, 1, 1)})`,
        }}
      >
        <Box
          sx={{
            position: "absolute",
            left: `${s * 100}%`,
            top: `${(1 - v) * 100}%`,
            width: 12,
            height: 12,
            transform: "translate(-50%, -50%)",
            borderRadius: "50%",
            backgroundColor: current,
            border: MARKER_EDGE,
            boxShadow: MARKER_RING,
            pointerEvents: "none",
          }}
        />
      </Box>
      <Box
        data-testid="hue-bar"
        {...track((x, _y, r) => report([360 * clamp01(x / (r.width || 1)), hsvRef.current[1], hsvRef.current[2]]))}
        sx={{
          position: "relative",
          mt: "12px",
          height: 12,
          borderRadius: 999,
          cursor: "pointer",
          touchAction: "none",
          background: "linear-gradient(to right, #ff0000, #ffff00, #00ff00, #00ffff, #0000ff, #ff00ff, #ff0000)",
        }}
      >
        <Box
          sx={{
            position: "absolute",
            left: `${(h / 360) * 100}%`,
            top: -2,
            width: 8,
            height: 16,
            transform: "translateX(-50%)",
            borderRadius: 999,
            backgroundColor: hsvToHex(h, 1, 1),
            border: MARKER_EDGE,
            boxShadow: MARKER_RING,
            pointerEvents: "none",
          }}
        />
      </Box>
      <Box sx={{ mt: "12px", display: "flex", alignItems: "center", gap: "8px" }}>
        <Box sx={{ width: 28, height: 28, borderRadius: "8px", border: 1, borderColor: "divider", backgroundColor: value, flexShrink: 0 }} />
        <TextField
          size="small"
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            const hex = normalizeHex(e.target.value);
            if (hex) {
              setHsv(hexToHsv(hex));
              onChange(hex);
            }
          }}
          onBlur={() => {
            if (!normalizeHex(text)) setText(value);
          }}
          slotProps={{ htmlInput: { "aria-label": "颜色值", style: { fontFamily: "monospace", fontSize: 12 } } }}
        />
      </Box>
    </Box>
  );
}
