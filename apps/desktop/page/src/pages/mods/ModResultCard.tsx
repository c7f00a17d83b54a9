import { memo } from "react";
import { Box, ButtonBase, Paper } from "@mui/material";
import { alpha } from "../../theme/colour";
import { formatCount, formatDate } from "../../widgets/format";
import type { ResourceHit } from "./types";

/** A rounded square with the project's icon, or the first letter of its title. */
export function ProjectIcon({ url, title, size }: { url: string | null | undefined; title: string; size: number }) {
  return (
    <Box
      sx={{
        width: size,
        height: size,
        flexShrink: 0,
        borderRadius: size >= 32 ? "10px" : "6px",
        overflow: "hidden",
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        fontWeight: 700,
        fontSize: size * 0.45,
        backgroundColor: (t) => alpha(t.palette.text.primary, 0.08),
        color: "text.secondary",
      }}
    >
      {url ? (
        <Box component="img" src={url} alt="" loading="lazy" sx={{ width: "100%", height: "100%", objectFit: "cover" }} />
      ) : (
        (title.charAt(0) || "?").toUpperCase()
      )}
    </Box>
  );
}

export const ModResultCard = memo(function ModResultCard({ item, onOpen }: { item: ResourceHit; onOpen(): void }) {
  const secondary = { fontSize: 11.5, color: "text.secondary" } as const;
  const line = { whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis", minWidth: 0 } as const;
  return (
    <Paper variant="outlined" data-testid="mod-card" sx={{ height: 72, flexShrink: 0, overflow: "hidden" }}>
      <ButtonBase
        onClick={onOpen}
        sx={{
          width: "100%",
          height: "100%",
          justifyContent: "flex-start",
          textAlign: "left",
          gap: "12px",
          px: "14px",
          "&:hover": { backgroundColor: "action.hover" },
        }}
      >
        <ProjectIcon url={item.iconUrl} title={item.title} size={40} />
        <Box sx={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column", gap: "3px" }}>
          <Box sx={{ display: "flex", alignItems: "center", gap: "8px", minWidth: 0 }}>
            <Box sx={{ fontSize: 13.5, fontWeight: 600, ...line }}>{item.title}</Box>
            {item.author && <Box sx={{ ...secondary, flexShrink: 0 }}>{item.author}</Box>}
            {item.loaders.map((l) => (
              <Box
                key={l}
                component="span"
                sx={{
                  fontSize: 10.5,
                  px: "6px",
                  borderRadius: "6px",
                  backgroundColor: (t) => alpha(t.palette.text.primary, 0.07),
                  flexShrink: 0,
                }}
              >
                {l}
              </Box>
            ))}
          </Box>
          <Box sx={{ ...secondary, ...line }}>{item.description || "没有简介"}</Box>
        </Box>
        <Box sx={{ ...secondary, textAlign: "right", flexShrink: 0, lineHeight: 1.7 }}>
          <Box>{formatCount(item.downloads)} 次下载</Box>
          <Box>{formatDate(item.updated)}</Box>
        </Box>
      </ButtonBase>
    </Paper>
  );
});
