import type { ReactNode } from "react";
import { Box } from "@mui/material";
import type { SxProps, Theme } from "@mui/material/styles";
import { collapseMotion, easing } from "../theme/tokens";

export function CollapseBox({
  open,
  children,
  axis = "y",
  innerSx,
  sx,
}: {
  open: boolean;
  children?: ReactNode;
  axis?: "x" | "y";
  innerSx?: SxProps<Theme>;
  sx?: SxProps<Theme>;
}) {
  const track = axis === "y" ? "gridTemplateRows" : "gridTemplateColumns";
  const trackCss = axis === "y" ? "grid-template-rows" : "grid-template-columns";
  return (
    <Box
      data-open={open ? "true" : "false"}
      aria-hidden={open ? undefined : true}
      sx={[
        {
          display: "grid",
          [track]: open ? "1fr" : "0fr",
          opacity: open ? 1 : 0,
          pointerEvents: open ? undefined : "none",
          transition: `${trackCss} ${collapseMotion.collapse}ms ${easing.outFluent}, opacity ${open ? 180 : 140}ms ${easing.outFluent}`,
        },
        ...(Array.isArray(sx) ? sx : [sx]),
      ]}
    >
      <Box sx={[{ minWidth: 0, minHeight: 0, overflow: "hidden" }, ...(Array.isArray(innerSx) ? innerSx : [innerSx])]}>
        {children}
      </Box>
    </Box>
  );
}
