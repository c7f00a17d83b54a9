import { useEffect, useRef, useState, type ReactNode } from "react";
import { Box, ButtonBase } from "@mui/material";
import { useTheme } from "@mui/material/styles";
import ExpandMoreRoundedIcon from "@mui/icons-material/ExpandMoreRounded";
import { alpha } from "../../theme/colour";
import { animationsEnabled } from "../../theme/uiPrefs";
import { collapseMotion, easing } from "../../theme/tokens";

/** How long a body of `count` rows takes to open: longer lists open a little slower. */
export function collapseEnterMs(count: number): number {
  const t = Math.max(1, count * 32) / 36;
  const d = Math.round((4 + 15 * t ** 0.25 + t / 5) * 10);
  return Math.min(collapseMotion.collapseEnterMax, Math.max(collapseMotion.collapseEnterMin, d));
}

export function CountBadge({ value }: { value: number }) {
  return (
    <Box
      component="span"
      data-testid="count-badge"
      sx={{
        minWidth: 24,
        height: 20,
        px: "6px",
        borderRadius: 999,
        display: "inline-flex",
        alignItems: "center",
        justifyContent: "center",
        backgroundColor: (t) => alpha(t.palette.text.primary, 0.09),
        color: "text.secondary",
        fontSize: 11.5,
        fontWeight: 600,
        fontVariantNumeric: "tabular-nums",
        flexShrink: 0,
      }}
    >
      {value}
    </Box>
  );
}

export interface CollapsibleSectionProps {
  level: 1 | 2;
  open: boolean;
  onToggle: () => void;
  header: ReactNode;
  count: number;
  renderBody: () => ReactNode;
}

const LEVELS = {
  1: { minHeight: 46, pl: 16, arrow: 20, dark: 0.18, light: 0.45, border: false },
  2: { minHeight: 38, pl: 24, arrow: 17, dark: 0.09, light: 0.2, border: true },
} as const;

/** A header button with a count and a body that is built only while open or closing. */
export function CollapsibleSection({ level, open, onToggle, header, count, renderBody }: CollapsibleSectionProps) {
  const theme = useTheme();
  const look = LEVELS[level];
  const dark = theme.palette.mode === "dark";
  const [mounted, setMounted] = useState(open);
  const body = useRef<HTMLDivElement>(null);
  const first = useRef(true);

  useEffect(() => {
    if (open) setMounted(true);
  }, [open]);

  // Height from 0 to the body's own height (or back), then the body is let go once closed.
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    const el = body.current;
    const animate = animationsEnabled() && el && typeof el.animate === "function";
    if (!open && !animate) {
      setMounted(false);
      return;
    }
    if (!animate || !el) return;
    const height = `${el.scrollHeight}px`;
    const duration = open ? collapseEnterMs(count) : collapseMotion.collapseExit;
    const a = el.animate(open ? [{ height: "0px" }, { height }] : [{ height }, { height: "0px" }], {
      duration,
      easing: easing.outFluent,
    });
    let live = true;
    a.finished.then(
      () => live && !open && setMounted(false),
      () => {},
    );
    return () => {
      live = false;
      a.cancel();
    };
    // The count only sets the duration of a move that has already begun.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  const built = open || mounted;
  return (
    <Box>
      <ButtonBase
        aria-expanded={open}
        onClick={onToggle}
        sx={{
          width: "100%",
          minHeight: look.minHeight,
          pl: `${look.pl}px`,
          pr: "12px",
          gap: "8px",
          justifyContent: "flex-start",
          textAlign: "left",
          backgroundColor: alpha(theme.palette.primary.main, dark ? look.dark : look.light),
          borderTop: look.border ? `1px solid ${theme.palette.divider}` : "none",
        }}
      >
        <Box sx={{ display: "flex", alignItems: "center", gap: "8px", minWidth: 0 }}>{header}</Box>
        <Box sx={{ flex: 1 }} />
        <CountBadge value={count} />
        <ExpandMoreRoundedIcon
          sx={{
            fontSize: look.arrow,
            transform: open ? "rotate(180deg)" : "none",
            transition: `transform ${collapseMotion.collapse}ms ${easing.outFluent}`,
          }}
        />
      </ButtonBase>
      <Box
        ref={body}
        data-open={open ? "true" : "false"}
        sx={{ overflow: "hidden", minHeight: 0, contain: "layout", height: open ? "auto" : "0px" }}
      >
        {built ? renderBody() : null}
      </Box>
    </Box>
  );
}
