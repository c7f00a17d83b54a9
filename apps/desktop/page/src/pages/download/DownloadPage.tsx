import { useCallback, useState } from "react";
import { Box, ButtonBase, Paper } from "@mui/material";
import { useTheme } from "@mui/material/styles";
import { PageTransition } from "../../page/PageTransition";
import { surfaceStyle } from "../../theme/buildTheme";
import { DOWNLOAD_SECTIONS, type DownloadSection, type DownloadSectionKey } from "./sections";
import { loadLoaderKinds } from "./loaderKinds";

// Asked once when the chunk loads; every loader picker shares the answer.
void loadLoaderKinds();

function SectionEntry({ section, chosen, onChoose }: { section: DownloadSection; chosen: boolean; onChoose: (k: DownloadSectionKey) => void }) {
  const Icon = section.icon;
  return (
    <ButtonBase
      aria-current={chosen ? "page" : undefined}
      onClick={() => onChoose(section.key)}
      sx={{
        height: 34,
        px: "10px",
        gap: "10px",
        borderRadius: "10px",
        justifyContent: "flex-start",
        width: "100%",
        flexShrink: 0,
        fontSize: 13.5,
        fontWeight: chosen ? 600 : 400,
        color: chosen ? "primary.contrastText" : "text.primary",
        backgroundColor: chosen ? "primary.main" : "transparent",
        "&:hover": { backgroundColor: chosen ? "primary.main" : "action.hover" },
      }}
    >
      <Icon sx={{ fontSize: 18 }} />
      <Box component="span" sx={{ flex: 1, textAlign: "left", whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}>
        {section.label}
      </Box>
      {!section.ready && (
        <Box component="span" sx={{ fontSize: 10.5, opacity: 0.65, flexShrink: 0 }}>
          待实现
        </Box>
      )}
    </ButtonBase>
  );
}

function NotBuilt({ label }: { label: string }) {
  return (
    <Paper
      variant="outlined"
      sx={{ flex: 1, display: "flex", flexDirection: "column", alignItems: "center", justifyContent: "center", gap: "6px" }}
    >
      <Box sx={{ fontSize: 14, fontWeight: 600 }}>{label}</Box>
      <Box sx={{ fontSize: 13, color: "text.secondary" }}>这一分类还没实现</Box>
    </Paper>
  );
}

function renderSection(key: DownloadSectionKey) {
  const section = DOWNLOAD_SECTIONS.find((s) => s.key === key)!;
  const View = section.ready ? section.view : null;
  return (
    <Box sx={{ flex: 1, display: "flex", flexDirection: "column", minHeight: 0, minWidth: 0, p: "16px" }}>
      {View ? <View /> : <NotBuilt label={section.label} />}
    </Box>
  );
}

/** The download tab: the sections on the left, the chosen one on the right. */
export default function DownloadPage() {
  const theme = useTheme();
  // View state only: every mount starts at the game versions.
  const [chosen, setChosen] = useState<DownloadSectionKey>("game");
  const choose = useCallback((k: DownloadSectionKey) => setChosen(k), []);
  return (
    <Box sx={{ flex: 1, display: "flex", minHeight: 0 }}>
      <Box
        component="nav"
        aria-label="下载分类"
        data-page-stagger="left"
        sx={{
          width: 188,
          flexShrink: 0,
          borderRight: 1,
          borderColor: "divider",
          ...surfaceStyle(theme),
          overflowY: "auto",
          display: "flex",
          flexDirection: "column",
          gap: "4px",
          p: "10px",
        }}
      >
        {DOWNLOAD_SECTIONS.map((s) => (
          <SectionEntry key={s.key} section={s} chosen={s.key === chosen} onChoose={choose} />
        ))}
      </Box>
      <Box sx={{ flex: 1, display: "flex", flexDirection: "column", minWidth: 0, minHeight: 0 }}>
        <PageTransition pageKey={chosen} render={renderSection} initial={false} />
      </Box>
    </Box>
  );
}
