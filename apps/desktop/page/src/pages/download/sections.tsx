import type { ComponentType } from "react";
import type { SvgIconComponent } from "@mui/icons-material";
import SportsEsportsRoundedIcon from "@mui/icons-material/SportsEsportsRounded";
import CoffeeRoundedIcon from "@mui/icons-material/CoffeeRounded";
import Inventory2RoundedIcon from "@mui/icons-material/Inventory2Rounded";
import ExtensionRoundedIcon from "@mui/icons-material/ExtensionRounded";
import WallpaperRoundedIcon from "@mui/icons-material/WallpaperRounded";
import { GameDownloadView } from "./GameDownloadView";
import { JavaRuntimeView } from "../java/JavaRuntimeView";
import { ModSearchView } from "../mods/ModSearchView";

export type DownloadSectionKey = "game" | "java" | "modpack" | "mod" | "resource";

export interface DownloadSection {
  key: DownloadSectionKey;
  label: string;
  /** false: the section is a placeholder and its entry says so. */
  ready: boolean;
  icon: SvgIconComponent;
  /** The view shown on the right; a section without one shows the "not built" card. */
  view: ComponentType | null;
}

// The sections in their order; each `view` is that section's slot.
export const DOWNLOAD_SECTIONS: readonly DownloadSection[] = [
  // Slot "game": the version tree with the install panel.
  { key: "game", label: "游戏", ready: true, icon: SportsEsportsRoundedIcon, view: GameDownloadView },
  // Slot "java": the Java runtime page.
  { key: "java", label: "Java 运行环境", ready: true, icon: CoffeeRoundedIcon, view: JavaRuntimeView },
  // Slot "modpack": not built; shows the placeholder card.
  { key: "modpack", label: "整合包", ready: false, icon: Inventory2RoundedIcon, view: null },
  // Slot "mod": the mod search page with its nested detail view.
  { key: "mod", label: "Mod", ready: true, icon: ExtensionRoundedIcon, view: ModSearchView },
  // Slot "resource": not built; shows the placeholder card.
  { key: "resource", label: "资源包 / 光影", ready: false, icon: WallpaperRoundedIcon, view: null },
];
