// The left-hand list of sections (settings page) or tabs (version settings), 188 px wide.
import type { ReactNode } from "react";
import { Box, ButtonBase } from "@mui/material";

export interface SideItem<K extends string> {
  key: K;
  label: string;
  icon?: ReactNode;
}

export function SideList<K extends string>({
  items,
  current,
  onChange,
  label,
}: {
  items: readonly SideItem<K>[];
  current: K;
  onChange: (key: K) => void;
  label: string;
}) {
  return (
    <Box
      role="tablist"
      aria-label={label}
      aria-orientation="vertical"
      data-page-stagger="left"
      sx={(t) => ({
        width: 188,
        flexShrink: 0,
        display: "flex",
        flexDirection: "column",
        gap: "4px",
        px: "8px",
        py: "12px",
        borderRight: 1,
        borderColor: "divider",
        backgroundColor: t.palette.surface.paper,
        backdropFilter: t.palette.surface.filter,
        overflowY: "auto",
      })}
    >
      {items.map((item) => {
        const selected = item.key === current;
        return (
          <ButtonBase
            key={item.key}
            role="tab"
            aria-selected={selected}
            onClick={() => onChange(item.key)}
            disableRipple
            sx={(t) => ({
              height: 34,
              px: "10px",
              borderRadius: "10px",
              justifyContent: "flex-start",
              gap: "4px",
              fontSize: 13.5,
              fontWeight: selected ? 600 : 400,
              color: selected ? t.palette.primary.contrastText : t.palette.text.primary,
              backgroundColor: selected ? t.palette.primary.main : "transparent",
              "&:hover": selected ? {} : { backgroundColor: t.palette.action.hover },
              "& .kvr-side-icon": { color: selected ? t.palette.primary.contrastText : t.palette.text.secondary },
            })}
          >
            {item.icon && (
              <Box className="kvr-side-icon" sx={{ width: 26, display: "flex", alignItems: "center", "& svg": { fontSize: 18 } }}>
                {item.icon}
              </Box>
            )}
            {item.label}
          </ButtonBase>
        );
      })}
    </Box>
  );
}

/** The scrolling column of cards on the right of the list. */
export function SectionColumn({ children }: { children?: ReactNode }) {
  return (
    <Box
      sx={{
        flex: 1,
        minHeight: 0,
        overflowY: "auto",
        scrollbarGutter: "stable",
        display: "flex",
        flexDirection: "column",
        gap: "12px",
        pr: "4px",
        pb: "8px",
        // Cards keep their height; the column scrolls instead.
        "& > *": { flexShrink: 0 },
      }}
    >
      {children}
    </Box>
  );
}
