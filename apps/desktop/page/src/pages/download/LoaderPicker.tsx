import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { Box, ButtonBase, Chip, MenuItem, Select } from "@mui/material";
import { cachedCommand, peekCachedCommand } from "../../command/cache";
import { ErrorView } from "../../command/ErrorView";
import { toAppError, type AppError } from "../../command/appError";
import { LoadingIndicator } from "../../page/LoadingIndicator";
import { animationsEnabled } from "../../theme/uiPrefs";
import { contentFade } from "../../theme/tokens";
import type { LoaderRef } from "../../providers/download";
import { VersionKindIcon } from "../../widgets/VersionKindIcon";
import { CollapsibleSection } from "./CollapsibleSection";
import { LatestChip, toggled } from "./VersionTree";
import { loaderIconKind, loaderLabel, useLoaderKinds } from "./loaderKinds";

export interface LoaderVersionView {
  version: string;
  stable: boolean;
  installed: boolean;
}
export interface LoaderVersionGroup {
  key: string;
  latest: boolean;
  items: LoaderVersionView[];
}
export interface LoaderVersionList {
  kind: string;
  latest: string | null;
  groups: LoaderVersionGroup[];
}

const VANILLA = "vanilla";
const smallChip = { height: 18, fontSize: 11, "& .MuiChip-label": { px: "6px" } } as const;

function groupOf(list: LoaderVersionList, version: string): string | null {
  return list.groups.find((g) => g.items.some((i) => i.version === version))?.key ?? null;
}

export function LoaderPicker({
  value,
  onChange,
  game,
  refreshKey = 0,
}: {
  value: LoaderRef | null;
  onChange: (v: LoaderRef | null) => void;
  game: string;
  refreshKey?: number;
}) {
  const kinds = useLoaderKinds();
  const kind = value?.kind ?? VANILLA;
  const [held, setHeld] = useState<{ kind: string; game: string; list: LoaderVersionList } | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<AppError | null>(null);
  const [retry, setRetry] = useState(0);
  const [openGroups, setOpenGroups] = useState<Set<string>>(() => new Set());
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;
  const label = loaderLabel(kinds, kind);

  useEffect(() => {
    if (kind === VANILLA) return;
    let live = true;
    const args = { kind, game };
    const cached = peekCachedCommand<LoaderVersionList>("loader_versions", args);
    let hasData = false;
    if (cached) {
      setHeld({ kind, game, list: cached });
      hasData = true;
    } else {
      setLoading(true);
    }
    setError(null);
    cachedCommand<LoaderVersionList>("loader_versions", args).then(
      (list) => {
        if (!live) return;
        setHeld({ kind, game, list });
        setLoading(false);
      },
      (e) => {
        if (!live) return;
        if (!hasData) setError(toAppError(e, `拿不到 ${loaderLabel(kinds, kind)} 版本列表`));
        setLoading(false);
      },
    );
    return () => {
      live = false;
    };
    // The label list only names the error; a new list must not repeat the request.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [kind, game, retry, refreshKey]);

  const list = held && held.kind === kind && held.game === game ? held.list : null;

  // A kind picked before its version takes the latest stable one; without one the choice waits.
  useEffect(() => {
    if (!list || !value || value.kind === VANILLA) return;
    if (groupOf(list, value.version) === null) {
      if (list.latest && list.latest !== value.version) onChangeRef.current({ kind: value.kind, version: list.latest });
    }
  }, [list, value]);

  useEffect(() => {
    if (!list || !value) return;
    const g = groupOf(list, value.version);
    if (g !== null) setOpenGroups(new Set([g]));
  }, [list, value]);

  const fadeBox = useRef<HTMLDivElement>(null);
  const showList = kind !== VANILLA && !loading && !error && list !== null;
  useLayoutEffect(() => {
    const el = fadeBox.current;
    if (!showList || !el || !animationsEnabled() || typeof el.animate !== "function") return;
    const a = el.animate([{ opacity: 0 }, { opacity: 1 }], { duration: contentFade.duration, easing: contentFade.easing });
    return () => a.cancel();
  }, [showList, game, kind]);

  const choose = (next: string) => {
    if (next === VANILLA) onChange(null);
    else onChange({ kind: next, version: list && list.kind === next ? list.latest ?? "" : "" });
  };

  return (
    <Box sx={{ display: "flex", flexDirection: "column", gap: "8px" }}>
      <Box sx={{ display: "flex", alignItems: "center" }}>
        <Box sx={{ width: 72, flexShrink: 0, fontSize: 13, color: "text.secondary" }}>加载器</Box>
        <Select
          size="small"
          value={kinds.some((k) => k.kind === kind) || kind === VANILLA ? kind : VANILLA}
          onChange={(e) => choose(String(e.target.value))}
          inputProps={{ "aria-label": "加载器" }}
          sx={{ flex: 1, fontSize: 13 }}
        >
          <MenuItem value={VANILLA}>原版</MenuItem>
          {kinds.map((k) => (
            <MenuItem key={k.kind} value={k.kind}>
              {k.label}
            </MenuItem>
          ))}
        </Select>
      </Box>
      {kind !== VANILLA && loading && (
        <Box sx={{ display: "flex", justifyContent: "center", py: 1 }}>
          <LoadingIndicator />
        </Box>
      )}
      {kind !== VANILLA && !loading && error && (
        <ErrorView variant="inline" error={error} onRetry={() => setRetry((n) => n + 1)} />
      )}
      {showList && list && (
        <Box ref={fadeBox} sx={{ border: 1, borderColor: "divider", borderRadius: "10px", overflow: "hidden" }}>
          {list.groups.length === 0 ? (
            <Box sx={{ p: "12px", fontSize: 13, color: "text.secondary" }}>该版本没有 {label} 支持</Box>
          ) : (
            list.groups.map((g) => (
              <CollapsibleSection
                key={g.key}
                level={2}
                open={openGroups.has(g.key)}
                onToggle={() => setOpenGroups((s) => toggled(s, g.key))}
                header={
                  <>
                    <Box sx={{ fontSize: 13, fontWeight: 600 }}>{g.key}</Box>
                    {g.latest && <LatestChip />}
                  </>
                }
                count={g.items.length}
                renderBody={() =>
                  g.items.map((item) => {
                    const chosen = value?.version === item.version;
                    return (
                      <ButtonBase
                        key={item.version}
                        role="option"
                        aria-selected={chosen}
                        onClick={() => onChange({ kind: list.kind, version: item.version })}
                        sx={{ width: "100%", height: 32, pl: "24px", pr: "12px", gap: "8px", justifyContent: "flex-start", "&:hover": { backgroundColor: "action.hover" } }}
                      >
                        <VersionKindIcon kind={loaderIconKind(list.kind)} size={16} />
                        <Box component="span" sx={{ fontSize: 13, fontWeight: chosen ? 700 : 400 }}>
                          {item.version}
                        </Box>
                        {!item.stable && <Chip size="small" label="测试版" sx={smallChip} />}
                        {item.installed && <Chip size="small" color="primary" label="已安装" sx={smallChip} />}
                        <Box sx={{ flex: 1 }} />
                      </ButtonBase>
                    );
                  })
                }
              />
            ))
          )}
        </Box>
      )}
    </Box>
  );
}
