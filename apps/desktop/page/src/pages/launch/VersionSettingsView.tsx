import { Box, Paper } from "@mui/material";
import type { InstalledVersion, IsolationView } from "./types";

export interface VersionSettingsViewProps {
  version: InstalledVersion;
  isolation: IsolationView | null;
  onChanged: () => void;
  onIsolation: (view: IsolationView) => void;
}

// The nested version settings view; its editor belongs to the settings pages and is not built yet.
export function VersionSettingsView({ version }: VersionSettingsViewProps) {
  return (
    <Box sx={{ flex: 1, p: 3 }}>
      <Paper variant="outlined" sx={{ p: 2.5, fontSize: 13, color: "text.secondary" }}>
        {version.id} 的版本设置页还没有做好。
      </Paper>
    </Box>
  );
}
