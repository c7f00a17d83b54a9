// The settings tab: a list of sections on the left, the chosen section's cards on the right, all
// editing one copy of the global configuration.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Box } from "@mui/material";
import RocketLaunchRoundedIcon from "@mui/icons-material/RocketLaunchRounded";
import DesktopWindowsRoundedIcon from "@mui/icons-material/DesktopWindowsRounded";
import PaletteRoundedIcon from "@mui/icons-material/PaletteRounded";
import DownloadRoundedIcon from "@mui/icons-material/DownloadRounded";
import CoffeeRoundedIcon from "@mui/icons-material/CoffeeRounded";
import TuneRoundedIcon from "@mui/icons-material/TuneRounded";
import SystemUpdateAltRoundedIcon from "@mui/icons-material/SystemUpdateAltRounded";
import InfoRoundedIcon from "@mui/icons-material/InfoRounded";
import { ErrorView } from "../../command/ErrorView";
import { PageTransition } from "../../page/PageTransition";
import { animateEnter } from "../../page/animations";
import { SectionColumn, SideList, type SideItem } from "./SideList";
import { useSettingsConfig, type SettingsConfigApi } from "./useSettingsConfig";
import { LaunchSection } from "./sections/LaunchSection";
import { UiSection } from "./sections/UiSection";
import { PersonalizeSection } from "./sections/PersonalizeSection";
import { DownloadSection } from "./sections/DownloadSection";
import { JavaSection } from "./sections/JavaSection";
import { AdvancedSection } from "./sections/AdvancedSection";
import { UpdateSection } from "./sections/UpdateSection";
import { AboutSection } from "./sections/AboutSection";

export type SettingsSection = "launch" | "ui" | "personalize" | "download" | "java" | "advanced" | "update" | "about";

export const settingsSections: readonly SideItem<SettingsSection>[] = [
  { key: "launch", label: "启动", icon: <RocketLaunchRoundedIcon /> },
  { key: "ui", label: "界面", icon: <DesktopWindowsRoundedIcon /> },
  { key: "personalize", label: "个性化", icon: <PaletteRoundedIcon /> },
  { key: "download", label: "下载", icon: <DownloadRoundedIcon /> },
  { key: "java", label: "Java", icon: <CoffeeRoundedIcon /> },
  { key: "advanced", label: "高级", icon: <TuneRoundedIcon /> },
  { key: "update", label: "更新", icon: <SystemUpdateAltRoundedIcon /> },
  { key: "about", label: "关于", icon: <InfoRoundedIcon /> },
];

function renderSection(key: SettingsSection, api: SettingsConfigApi): ReactNode {
  const { config, patch } = api;
  if (key === "about") return <AboutSection />;
  if (key === "update") return config ? <UpdateSection config={config} patch={patch} /> : null;
  if (!config) return null;
  switch (key) {
    case "launch":
      return <LaunchSection config={config} patch={patch} />;
    case "ui":
      return <UiSection config={config} patch={patch} />;
    case "personalize":
      return <PersonalizeSection patch={patch} />;
    case "download":
      return <DownloadSection config={config} patch={patch} />;
    case "java":
      return <JavaSection config={config} patch={patch} />;
    case "advanced":
      return <AdvancedSection config={config} patch={patch} reset={api.reset} reload={api.reload} />;
  }
}

export default function SettingsPage() {
  const api = useSettingsConfig();
  const [section, setSection] = useState<SettingsSection>("launch");
  const [attempt, setAttempt] = useState(0);
  const content = useRef<HTMLDivElement>(null);
  const entered = useRef(false);
  useEffect(() => {
    if (!api.config || entered.current || !content.current) return;
    entered.current = true;
    return animateEnter(content.current);
  }, [api.config]);

  return (
    <Box data-testid="settings-page" sx={{ flex: 1, display: "flex", minHeight: 0 }}>
      <SideList label="设置分区" items={settingsSections} current={section} onChange={setSection} />
      <Box ref={content} sx={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column", p: "16px", minHeight: 0 }}>
        {api.error && !api.config ? (
          <ErrorView
            variant="page"
            error={api.error}
            attempt={attempt}
            onRetry={() => {
              setAttempt((n) => n + 1);
              api.reload();
            }}
          />
        ) : (
          <PageTransition
            pageKey={section}
            initial={false}
            render={(key) => <SectionColumn>{api.config ? renderSection(key, api) : null}</SectionColumn>}
          />
        )}
      </Box>
    </Box>
  );
}
