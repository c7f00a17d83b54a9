import { useLayoutEffect, useMemo, useRef } from "react";
import { Box, Button, Dialog, Divider, IconButton } from "@mui/material";
import CloseRoundedIcon from "@mui/icons-material/CloseRounded";
import { alpha } from "../../theme/colour";
import type { LaunchLog } from "../../providers/launch";
import { isErrorLogLine, isNearEnd } from "./logLines";

export interface GameLogDialogProps {
  open: boolean;
  onClose: () => void;
  lines: LaunchLog[];
  onClear: () => void;
}

// The game's output is shown as text nodes only: nothing it prints is ever read as markup.
export function GameLogDialog({ open, onClose, lines, onClear }: GameLogDialogProps) {
  const area = useRef<HTMLDivElement | null>(null);
  const following = useRef(true);
  const errors = useMemo(() => lines.reduce((n, l) => n + (isErrorLogLine(l) ? 1 : 0), 0), [lines]);

  const toEnd = () => {
    const el = area.current;
    if (el) el.scrollTop = el.scrollHeight;
  };

  useLayoutEffect(() => {
    if (open) following.current = true;
  }, [open]);

  useLayoutEffect(() => {
    if (open && following.current) toEnd();
  }, [open, lines]);

  return (
    <Dialog
      open={open}
      onClose={onClose}
      maxWidth={false}
      slotProps={{
        paper: { sx: { width: "85vw", height: "85vh", maxWidth: "none", maxHeight: "none", m: 0, display: "flex" } },
        transition: { onEntered: () => following.current && toEnd() },
      }}
    >
      <Box sx={{ display: "flex", alignItems: "center", px: 2.5, pt: 2, pb: 1 }}>
        <Box component="h2" sx={{ m: 0, fontSize: 16, fontWeight: 600, flex: 1 }}>
          游戏日志
        </Box>
        <IconButton aria-label="关闭日志" onClick={onClose} size="small">
          <CloseRoundedIcon fontSize="small" />
        </IconButton>
      </Box>
      <Box sx={{ display: "flex", alignItems: "center", gap: 1.5, px: 2.5, pb: 1, fontSize: 12.5 }}>
        <Box data-testid="log-count">{lines.length} 行</Box>
        {errors > 0 && (
          <Box data-testid="log-errors" sx={{ color: "error.main" }}>
            {errors} 个错误
          </Box>
        )}
        <Box sx={{ flex: 1 }} />
        <Button size="small" onClick={onClear}>
          清空
        </Button>
      </Box>
      <Divider />
      <Box
        ref={area}
        data-testid="game-log"
        onScroll={(e) => {
          following.current = isNearEnd(e.currentTarget);
        }}
        sx={{
          flex: 1,
          minHeight: 0,
          overflow: "auto",
          px: 2.5,
          py: 1.5,
          fontFamily: "ui-monospace, Consolas, monospace",
          fontSize: "11.5px",
          lineHeight: 1.55,
          backgroundColor: (t) => alpha(t.palette.text.primary, 0.025),
        }}
      >
        {lines.length === 0 ? (
          <Box sx={{ color: "text.secondary", fontFamily: "inherit" }}>启动游戏后，日志会实时出现在这里。</Box>
        ) : (
          lines.map((line, i) => {
            const error = isErrorLogLine(line);
            return (
              <Box
                key={i}
                data-error={error ? "true" : undefined}
                sx={{
                  whiteSpace: "pre-wrap",
                  overflowWrap: "anywhere",
                  color: error ? "error.main" : (t) => alpha(t.palette.text.primary, 0.88),
                }}
              >
                {line.text === "" ? "\u00a0" : line.text}
              </Box>
            );
          })
        )}
      </Box>
    </Dialog>
  );
}
