import type { Piece } from "../useSettingsConfig";
import type { SettingsConfig } from "../types";

export interface SectionProps {
  config: SettingsConfig;
  patch: (partial: Piece) => void;
}
