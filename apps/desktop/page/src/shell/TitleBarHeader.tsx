import { useLayoutEffect, useRef } from "react";
import { Box, IconButton } from "@mui/material";
import ArrowBackRoundedIcon from "@mui/icons-material/ArrowBackRounded";
import { alpha } from "../theme/colour";
import { animationsEnabled } from "../theme/uiPrefs";
import { easing, headerMotion } from "../theme/tokens";
import { useNestedPageTop } from "../page/nested";

function BrandMark() {
  return (
    <Box
      sx={{
        width: 32,
        height: 32,
        borderRadius: "16px",
        backgroundColor: "primary.main",
        color: "primary.contrastText",
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        flexShrink: 0,
      }}
    >
      <svg width="20" height="20" viewBox="0 0 14 14" fill="none" stroke="currentColor" strokeWidth="1.9" strokeLinecap="round" strokeLinejoin="round">
        <path d="M3.5 2.5v9M10.5 2.5 5.2 7l5.3 4.5" />
      </svg>
    </Box>
  );
}

const shown = { opacity: "1", transform: "translateX(0px)", pointerEvents: "auto" } as const;

export function TitleBarHeader() {
  const top = useNestedPageTop();
  const nested = top !== null;
  const brand = useRef<HTMLDivElement>(null);
  const inner = useRef<HTMLDivElement>(null);
  const was = useRef(nested);
  const running = useRef<Animation[]>([]);

  useLayoutEffect(() => {
    if (was.current === nested) return;
    was.current = nested;
    for (const a of running.current) a.cancel();
    running.current = [];
    const b = brand.current;
    const n = inner.current;
    if (!b || !n || !animationsEnabled() || typeof b.animate !== "function") return;
    const { fade, delay, move, fromInner, outMain } = headerMotion;
    const out = (el: HTMLElement, dx: number) => [
      el.animate([{ opacity: 1 }, { opacity: 0 }], { duration: fade, easing: easing.outFluent, fill: "both" }),
      el.animate([{ transform: "translateX(0px)" }, { transform: `translateX(${dx}px)` }], {
        duration: move,
        easing: easing.inFluent,
        fill: "both",
      }),
    ];
    const into = (el: HTMLElement, dx: number) => [
      el.animate([{ opacity: 0 }, { opacity: 1 }], { duration: fade, delay, easing: easing.outFluent, fill: "both" }),
      el.animate([{ transform: `translateX(${dx}px)` }, { transform: "translateX(0px)" }], {
        duration: move,
        delay,
        easing: easing.outBack,
        fill: "both",
      }),
    ];
    const list = nested ? [...out(b, outMain), ...into(n, -fromInner)] : [...out(n, -fromInner), ...into(b, outMain)];
    running.current = list;
    Promise.all(list.map((a) => a.finished)).then(
      () => {
        if (running.current !== list) return;
        for (const a of list) a.cancel();
        running.current = [];
      },
      () => {},
    );
  }, [nested]);

  const brandStyle = nested
    ? { opacity: 0, transform: `translateX(${headerMotion.outMain}px)`, pointerEvents: "none" as const }
    : shown;
  const innerStyle = nested
    ? shown
    : { opacity: 0, transform: `translateX(${-headerMotion.fromInner}px)`, pointerEvents: "none" as const };

  return (
    <Box sx={{ display: "grid", height: "100%", alignItems: "center", minWidth: 0 }}>
      <Box
        ref={brand}
        data-testid="brand-row"
        aria-hidden={nested || undefined}
        style={brandStyle}
        sx={{ gridArea: "1 / 1", display: "flex", alignItems: "center", gap: "10px", minWidth: 0 }}
      >
        <BrandMark />
        <Box sx={{ fontSize: 16.5, fontWeight: 700, letterSpacing: "0.02em", color: "text.primary", lineHeight: 1, whiteSpace: "nowrap" }}>
          KVR
        </Box>
      </Box>
      <Box
        ref={inner}
        data-testid="nested-row"
        aria-hidden={!nested || undefined}
        style={innerStyle}
        sx={{ gridArea: "1 / 1", display: "flex", alignItems: "center", gap: "6px", minWidth: 0 }}
      >
        <IconButton
          data-no-drag=""
          aria-label="返回"
          tabIndex={nested ? 0 : -1}
          onClick={() => top?.onBack()}
          sx={{
            width: 32,
            height: 32,
            borderRadius: "16px",
            color: "text.secondary",
            "&:hover": { color: "text.primary", backgroundColor: (t) => alpha(t.palette.text.primary, 0.08) },
          }}
        >
          <ArrowBackRoundedIcon sx={{ fontSize: 19 }} />
        </IconButton>
        <Box sx={{ fontSize: 15, fontWeight: 600, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}>
          {top?.title ?? ""}
        </Box>
      </Box>
    </Box>
  );
}
