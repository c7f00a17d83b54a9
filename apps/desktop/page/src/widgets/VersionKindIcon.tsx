import { Box, Tooltip } from "@mui/material";
import { kindPicture } from "./kindPictures";

export type VersionKind =
  | "vanilla"
  | "snapshot"
  | "oldAlpha"
  | "oldBeta"
  | "forge"
  | "neoForge"
  | "fabric"
  | "optiFine"
  | "liteLoader"
  | "unknown";

export const versionKindIcons: Record<VersionKind, { label: string; picture: string }> = {
  vanilla: { label: "原版", picture: "grass" },
  snapshot: { label: "预览版", picture: "command" },
  oldAlpha: { label: "远古版", picture: "cobble" },
  oldBeta: { label: "远古版", picture: "cobble" },
  forge: { label: "Forge", picture: "anvil" },
  neoForge: { label: "NeoForge", picture: "fox" },
  fabric: { label: "Fabric", picture: "cloth" },
  optiFine: { label: "OptiFine", picture: "optifine" },
  liteLoader: { label: "LiteLoader", picture: "egg" },
  unknown: { label: "未知版本", picture: "red" },
};

export function VersionKindIcon({ kind, size = 20, icon }: { kind: string; size?: number; icon?: string | null }) {
  const entry = versionKindIcons[kind as VersionKind] ?? versionKindIcons.unknown;
  const src = icon || kindPicture(entry.picture);
  return (
    <Tooltip title={icon ? "自定义图标" : entry.label}>
      <Box
        component="img"
        src={src}
        alt=""
        decoding="async"
        sx={{
          width: size,
          height: size,
          flexShrink: 0,
          objectFit: "contain",
          imageRendering: icon ? undefined : "pixelated",
          borderRadius: icon ? "8px" : undefined,
        }}
      />
    </Tooltip>
  );
}
