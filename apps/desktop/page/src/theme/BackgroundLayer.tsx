import { Box } from "@mui/material";
import { useTheme } from "@mui/material/styles";
import { useUiPrefs } from "./uiPrefs";

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, Number.isFinite(v) ? v : lo));

export function BackgroundLayer() {
  const { backgroundImage, backgroundBlur, backgroundOverlay } = useUiPrefs();
  const theme = useTheme();
  if (!backgroundImage) return null;
  const b = clamp(backgroundBlur, 0, 20);
  const o = clamp(backgroundOverlay, 0, 100) / 100;
  return (
    <Box
      aria-hidden
      data-testid="background-layer"
      sx={{ position: "fixed", inset: 0, zIndex: -1, pointerEvents: "none", overflow: "hidden" }}
    >
      <Box
        data-testid="background-picture"
        sx={{
          position: "absolute",
          ...Object.fromEntries(["top", "right", "bottom", "left"].map((side) => [side, b > 0 ? -2 * b : 0])),
          backgroundImage: `url("${backgroundImage}")`,
          backgroundSize: "cover",
          backgroundPosition: "center",
          backgroundRepeat: "no-repeat",
          filter: b > 0 ? `blur(${b}px)` : undefined,
        }}
      />
      {o > 0 && (
        <Box sx={{ position: "absolute", inset: 0, backgroundColor: theme.palette.background.default, opacity: o }} />
      )}
    </Box>
  );
}
