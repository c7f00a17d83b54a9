import { useEffect, useLayoutEffect, useRef, useState, type MouseEvent } from "react";
import { Box, ButtonBase, IconButton, Tooltip } from "@mui/material";
import { useTheme } from "@mui/material/styles";
import LightModeOutlinedIcon from "@mui/icons-material/LightModeOutlined";
import DarkModeOutlinedIcon from "@mui/icons-material/DarkModeOutlined";
import RemoveRoundedIcon from "@mui/icons-material/RemoveRounded";
import CropSquareRoundedIcon from "@mui/icons-material/CropSquareRounded";
import FilterNoneRoundedIcon from "@mui/icons-material/FilterNoneRounded";
import CloseRoundedIcon from "@mui/icons-material/CloseRounded";
import { subscribe, windowOps, WINDOW_RESIZED_EVENT } from "../bridge/bridge";
import { DRAG_REGION_ATTR } from "../bridge/shellHandlers";
import { alpha } from "../theme/colour";
import { useUiPrefs } from "../theme/uiPrefs";
import { mainTabs, type TabKey } from "./config";
import { TitleBarHeader } from "./TitleBarHeader";

const drag = { [DRAG_REGION_ATTR]: "" };

function MainTabs({ current, onChange }: { current: string; onChange: (key: TabKey) => void }) {
  const theme = useTheme();
  const selectedIndex = Math.max(0, mainTabs.findIndex((t) => t.key === current));
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const [box, setBox] = useState<{ left: number; width: number } | null>(null);

  useLayoutEffect(() => {
    const measure = () => {
      const el = refs.current[selectedIndex];
      if (el) setBox((b) => (b?.left === el.offsetLeft && b.width === el.offsetWidth ? b : { left: el.offsetLeft, width: el.offsetWidth }));
    };
    measure();
    // Tab widths change when the web font arrives or the text is re-laid out.
    if (typeof ResizeObserver !== "function") return;
    const ro = new ResizeObserver(measure);
    for (const el of refs.current) if (el) ro.observe(el);
    return () => ro.disconnect();
  }, [selectedIndex]);

  return (
    <Box role="tablist" aria-label="主页面" {...drag} sx={{ position: "relative", display: "flex", gap: "4px", height: 40 }}>
      <Box
        aria-hidden
        data-testid="tab-indicator"
        sx={{
          position: "absolute",
          top: 0,
          height: 40,
          borderRadius: 999,
          backgroundColor: "primary.main",
          boxShadow: `inset 0 0 0 1px ${alpha(theme.palette.brand.ink, 0.22)}`,
          transition: "left 280ms cubic-bezier(0.22, 1, 0.36, 1), width 280ms cubic-bezier(0.22, 1, 0.36, 1)",
          left: box?.left ?? 0,
          width: box?.width ?? 0,
          visibility: box ? "visible" : "hidden",
        }}
      />
      {mainTabs.map((t, i) => {
        const selected = i === selectedIndex;
        return (
          <ButtonBase
            key={t.key}
            ref={(el: HTMLButtonElement | null) => {
              refs.current[i] = el;
            }}
            role="tab"
            aria-selected={selected}
            disableRipple
            onClick={() => onChange(t.key)}
            sx={{
              position: "relative",
              height: 40,
              px: "28px",
              borderRadius: 999,
              fontSize: 15,
              fontFamily: "inherit",
              fontWeight: selected ? 600 : 500,
              color: selected ? "primary.contrastText" : "text.secondary",
              transition: "color 200ms ease",
              "&:hover": selected
                ? {}
                : { color: "text.primary", backgroundColor: alpha(theme.palette.text.primary, 0.06) },
              "&.Mui-focusVisible": { outline: `2px solid ${alpha(theme.palette.text.primary, 0.45)}`, outlineOffset: "2px" },
            }}
          >
            {t.label}
          </ButtonBase>
        );
      })}
    </Box>
  );
}

function WindowButton({
  label,
  onClick,
  children,
  danger,
  tooltip,
}: {
  label: string;
  onClick: () => void;
  children: React.ReactNode;
  danger?: boolean;
  tooltip?: string;
}) {
  const theme = useTheme();
  const button = (
    <IconButton
      aria-label={label}
      onClick={onClick}
      sx={{
        width: 40,
        height: 40,
        color: "text.secondary",
        "&:hover": danger
          ? { backgroundColor: "#E5484D", color: "#FFFFFF" }
          : { color: "text.primary", backgroundColor: alpha(theme.palette.text.primary, 0.08) },
      }}
    >
      {children}
    </IconButton>
  );
  return tooltip ? <Tooltip title={tooltip}>{button}</Tooltip> : button;
}

function ignore(p: Promise<unknown>) {
  p.catch(() => {});
}

export function TitleBar({
  current,
  onChange,
  onToggleMode,
  mode,
}: {
  current: string;
  onChange: (key: TabKey) => void;
  onToggleMode: () => void;
  mode: "light" | "dark";
}) {
  const theme = useTheme();
  const { surfaceOpacity } = useUiPrefs();
  const [maximized, setMaximized] = useState(false);
  const bar = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let alive = true;
    const read = () =>
      windowOps.isMaximized().then(
        (v) => alive && setMaximized(v === true),
        () => {},
      );
    read();
    const release = subscribe(WINDOW_RESIZED_EVENT, () => void read());
    return () => {
      alive = false;
      release();
    };
  }, []);

  // Every non-button descendant is a drag region too, since the shell only honours the pressed
  // element itself.
  useLayoutEffect(() => {
    const root = bar.current;
    if (!root) return;
    for (const el of root.querySelectorAll("*")) {
      if (el.closest("button, [data-no-drag]")) continue;
      el.setAttribute(DRAG_REGION_ATTR, "");
    }
  });

  const onDoubleClick = (e: MouseEvent) => {
    const t = e.target as Element;
    if (t.closest("button, [data-no-drag], input, a")) return;
    ignore(windowOps.toggleMaximize());
  };

  const opacity = (mode === "dark" ? 0.1 : 0.35) * (Math.min(100, Math.max(0, surfaceOpacity)) / 100);

  return (
    <Box
      ref={bar}
      component="header"
      data-testid="title-bar"
      {...drag}
      onDoubleClick={onDoubleClick}
      sx={{
        height: 52,
        flexShrink: 0,
        display: "grid",
        gridTemplateColumns: "1fr auto 1fr",
        alignItems: "center",
        backgroundColor: alpha(theme.palette.primary.main, opacity),
        backdropFilter: theme.palette.surface.filter,
        borderBottom: `1px solid ${theme.palette.divider}`,
        userSelect: "none",
      }}
    >
      <Box {...drag} sx={{ pl: "16px", height: "100%", minWidth: 0 }}>
        <TitleBarHeader />
      </Box>
      <Box {...drag} sx={{ display: "flex", justifyContent: "center" }}>
        <MainTabs current={current} onChange={onChange} />
      </Box>
      <Box sx={{ display: "flex", justifyContent: "flex-end", alignItems: "center", gap: "4px", pr: "8px" }}>
        <WindowButton label="切换深浅色" tooltip={mode === "dark" ? "切换到浅色" : "切换到深色"} onClick={onToggleMode}>
          {mode === "dark" ? <LightModeOutlinedIcon sx={{ fontSize: 18 }} /> : <DarkModeOutlinedIcon sx={{ fontSize: 18 }} />}
        </WindowButton>
        <WindowButton label="最小化" onClick={() => ignore(windowOps.minimize())}>
          <RemoveRoundedIcon sx={{ fontSize: 18 }} />
        </WindowButton>
        <WindowButton label={maximized ? "还原" : "最大化"} onClick={() => ignore(windowOps.toggleMaximize())}>
          {maximized ? <FilterNoneRoundedIcon sx={{ fontSize: 15 }} /> : <CropSquareRoundedIcon sx={{ fontSize: 16 }} />}
        </WindowButton>
        <WindowButton label="关闭" danger onClick={() => ignore(windowOps.close())}>
          <CloseRoundedIcon sx={{ fontSize: 19 }} />
        </WindowButton>
      </Box>
    </Box>
  );
}
