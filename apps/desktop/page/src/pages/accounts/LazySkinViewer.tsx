import { lazy, Suspense } from "react";
import { Box } from "@mui/material";
import { LoadingIndicator } from "../../page/LoadingIndicator";
import type { SkinViewerProps } from "./SkinViewer";

// The 3D renderer is large; it is loaded when a skin is first shown.
const SkinViewer = lazy(() => import("./SkinViewer"));

export function LazySkinViewer(props: SkinViewerProps) {
  return (
    <Suspense
      fallback={
        <Box sx={{ width: "100%", height: props.height ?? 128, display: "flex", alignItems: "center", justifyContent: "center" }}>
          <LoadingIndicator />
        </Box>
      }
    >
      <SkinViewer {...props} />
    </Suspense>
  );
}
