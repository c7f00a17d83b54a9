import { Box, Chip } from "@mui/material";
import StarRoundedIcon from "@mui/icons-material/StarRounded";
import { activateOnKey, selectableRowSx } from "../accounts/selectableRow";
import { VersionKindIcon } from "../../widgets/VersionKindIcon";
import { formatModifiedTime } from "./format";
import type { InstalledVersion } from "./types";

export function VersionListItem({
  version,
  selected,
  running,
  onSelect,
}: {
  version: InstalledVersion;
  selected: boolean;
  running: boolean;
  onSelect: () => void;
}) {
  const v = version;
  const right = v.launchable ? `可以启动 · ${formatModifiedTime(v.modifiedMs)}` : v.error || "文件不完整";
  return (
    <Box
      role="option"
      aria-selected={selected}
      data-version-row={v.id}
      tabIndex={0}
      onClick={onSelect}
      onKeyDown={activateOnKey(onSelect)}
      sx={[selectableRowSx(selected), { gap: 1.25, px: 1.5, py: 1 }]}
    >
      <VersionKindIcon kind={v.kind} size={24} icon={v.icon} />
      <Box sx={{ minWidth: 0, flex: 1 }}>
        <Box sx={{ display: "flex", alignItems: "center", gap: 0.75, minWidth: 0 }}>
          {v.favorite && <StarRoundedIcon aria-label="已收藏" sx={{ fontSize: 16, color: "warning.main" }} />}
          <Box
            sx={{ fontSize: 13.5, fontWeight: selected ? 700 : 500, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}
          >
            {v.id}
          </Box>
          <Chip size="small" label={v.versionType} />
          {v.javaMajor != null && <Chip size="small" variant="outlined" label={`Java ${v.javaMajor}`} />}
          {!v.launchable && <Chip size="small" color="warning" label={v.valid ? "缺少主文件" : "描述损坏"} />}
        </Box>
        {v.description && (
          <Box sx={{ fontSize: 11.5, color: "text.secondary", overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
            {v.description}
          </Box>
        )}
      </Box>
      <Box sx={{ fontSize: 11.5, color: "text.secondary", whiteSpace: "nowrap", maxWidth: "40%", overflow: "hidden", textOverflow: "ellipsis" }}>
        {right}
      </Box>
      {running && (
        <Box data-testid="running-dot" sx={{ width: 8, height: 8, borderRadius: "50%", backgroundColor: "success.main", flexShrink: 0 }} />
      )}
    </Box>
  );
}
