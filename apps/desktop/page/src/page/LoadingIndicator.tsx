import { CircularProgress } from "@mui/material";

export function LoadingIndicator() {
  return (
    <CircularProgress
      size={64}
      thickness={(5 / 64) * 44}
      aria-label="加载中"
      sx={{ color: (t) => t.palette.brand.ink }}
    />
  );
}
