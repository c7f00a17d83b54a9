import { Box } from "@mui/material";
import { windowOps, type ResizeDirection } from "../bridge/bridge";

const EDGE = 6;
const CORNER = 14;

const strips: { direction: ResizeDirection; cursor: string; place: Record<string, number | string> }[] = [
  { direction: "North", cursor: "ns-resize", place: { top: 0, left: CORNER, right: CORNER, height: EDGE } },
  { direction: "South", cursor: "ns-resize", place: { bottom: 0, left: CORNER, right: CORNER, height: EDGE } },
  { direction: "West", cursor: "ew-resize", place: { left: 0, top: CORNER, bottom: CORNER, width: EDGE } },
  { direction: "East", cursor: "ew-resize", place: { right: 0, top: CORNER, bottom: CORNER, width: EDGE } },
  { direction: "NorthWest", cursor: "nwse-resize", place: { top: 0, left: 0, width: CORNER, height: CORNER } },
  { direction: "NorthEast", cursor: "nesw-resize", place: { top: 0, right: 0, width: CORNER, height: CORNER } },
  { direction: "SouthWest", cursor: "nesw-resize", place: { bottom: 0, left: 0, width: CORNER, height: CORNER } },
  { direction: "SouthEast", cursor: "nwse-resize", place: { bottom: 0, right: 0, width: CORNER, height: CORNER } },
];

export function ResizeEdges() {
  return (
    <Box sx={{ position: "fixed", inset: 0, zIndex: 1200, pointerEvents: "none" }}>
      {strips.map((s) => (
        <Box
          key={s.direction}
          data-resize={s.direction}
          onPointerDown={(e) => {
            if (e.button !== 0) return;
            e.preventDefault();
            windowOps.startResizeDragging(s.direction).catch(() => {});
          }}
          sx={{ position: "absolute", pointerEvents: "auto", cursor: s.cursor, ...s.place }}
        />
      ))}
    </Box>
  );
}
