import { memo, useCallback, useState } from "react";
import { Box, ButtonBase, Chip, Paper } from "@mui/material";
import { alpha } from "../../theme/colour";
import { VersionKindIcon } from "../../widgets/VersionKindIcon";
import { formatDateTime } from "../../widgets/format";
import { CollapsibleSection } from "./CollapsibleSection";
import { TREE_SECTIONS, type VersionItem, type VersionListView } from "./versionList";

const smallChip = { height: 18, fontSize: 11, "& .MuiChip-label": { px: "6px" } } as const;

export const LatestChip = () => <Chip size="small" color="primary" label="最新" sx={smallChip} />;

export const VersionRow = memo(function VersionRow({
  item,
  selected,
  onSelect,
}: {
  item: VersionItem;
  selected: boolean;
  onSelect: (id: string) => void;
}) {
  return (
    <ButtonBase
      role="option"
      aria-selected={selected}
      data-version={item.id}
      onClick={() => onSelect(item.id)}
      sx={{
        width: "100%",
        height: 32,
        pl: "24px",
        pr: "16px",
        gap: "8px",
        justifyContent: "flex-start",
        contentVisibility: "auto",
        containIntrinsicSize: "auto 32px",
        backgroundColor: (t) => (selected ? alpha(t.palette.primary.main, 0.6) : "transparent"),
        "&:hover": { backgroundColor: (t) => (selected ? alpha(t.palette.primary.main, 0.6) : t.palette.action.hover) },
      }}
    >
      <VersionKindIcon kind={item.kind} size={20} />
      <Box
        component="span"
        sx={{ fontSize: 13, fontWeight: selected ? 600 : 400, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis", flexShrink: 0, maxWidth: "55%" }}
      >
        {item.id}
      </Box>
      {item.installed && <Chip size="small" label="已安装" sx={smallChip} />}
      {item.installedLoaders.map((l) => (
        <Chip key={l} size="small" color="primary" label={`已安装 ${l}`} sx={smallChip} />
      ))}
      <Box sx={{ flex: 1 }} />
      <Box component="span" sx={{ fontSize: 11.5, fontVariantNumeric: "tabular-nums", color: "text.secondary", flexShrink: 0 }}>
        {formatDateTime(item.releaseTime)}
      </Box>
    </ButtonBase>
  );
});

/** A copy of the set with `key` added, or removed when it was there. */
export function toggled(set: Set<string>, key: string): Set<string> {
  const next = new Set(set);
  if (next.has(key)) next.delete(key);
  else next.add(key);
  return next;
}

/** The four cards of game versions; everything starts closed. */
export function VersionTree({
  view,
  selected,
  onSelect,
}: {
  view: VersionListView;
  selected: string | null;
  onSelect: (id: string) => void;
}) {
  const [openSections, setOpenSections] = useState<Set<string>>(() => new Set());
  const [openGroups, setOpenGroups] = useState<Set<string>>(() => new Set());
  const toggleSection = useCallback((k: string) => setOpenSections((s) => toggled(s, k)), []);
  const toggleGroup = useCallback((k: string) => setOpenGroups((s) => toggled(s, k)), []);
  return (
    <Box sx={{ display: "flex", flexDirection: "column", gap: "12px" }}>
      {TREE_SECTIONS.map((section) => {
        const groups = view[section.key] ?? [];
        return (
          <Paper key={section.key} variant="outlined" sx={{ overflow: "hidden", flexShrink: 0 }} data-tree-section={section.key}>
            <CollapsibleSection
              level={1}
              open={openSections.has(section.key)}
              onToggle={() => toggleSection(section.key)}
              header={<Box sx={{ fontSize: 14, fontWeight: 700 }}>{section.label}</Box>}
              count={Number(view[section.count]) || 0}
              renderBody={() =>
                groups.map((g) => {
                  const key = `${section.key}:${g.key}`;
                  return (
                    <CollapsibleSection
                      key={key}
                      level={2}
                      open={openGroups.has(key)}
                      onToggle={() => toggleGroup(key)}
                      header={
                        <>
                          <Box sx={{ fontSize: 13, fontWeight: 600 }}>{g.label}</Box>
                          {g.latest && <LatestChip />}
                        </>
                      }
                      count={g.items.length}
                      renderBody={() => (
                        <Box role="listbox" aria-label={g.label}>
                          {g.items.map((item) => (
                            <VersionRow key={item.id} item={item} selected={item.id === selected} onSelect={onSelect} />
                          ))}
                        </Box>
                      )}
                    />
                  );
                })
              }
            />
          </Paper>
        );
      })}
    </Box>
  );
}
