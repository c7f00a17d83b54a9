// The small pieces of the mod detail view: drawer, cards, rows, chips and the dependency list.
import { memo, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { Box, Button, ButtonBase, Chip, Paper, Tooltip } from "@mui/material";
import type { Theme } from "@mui/material/styles";
import { ErrorView } from "../../command/ErrorView";
import type { AppError } from "../../command/appError";
import { LoadingIndicator } from "../../page/LoadingIndicator";
import { useModInstallTask, wasModInstalled } from "../../providers/download";
import { alpha } from "../../theme/colour";
import { contentFade, easing, pageMotion } from "../../theme/tokens";
import { animationsEnabled } from "../../theme/uiPrefs";
import { formatBytes, formatDate } from "../../widgets/format";
import { VersionKindIcon } from "../../widgets/VersionKindIcon";
import { ProjectIcon } from "./ModResultCard";
import { loaderName, type InstallTarget, type ResourceDependency, type ResourceFile } from "./types";

export const DRAWER_WIDTH = 328;
export const FILES_PER_STEP = 100;

const RELEASE_TYPES: Record<string, string> = { release: "正式版", beta: "测试版", alpha: "早期测试版" };
const RELATIONS: Record<string, string> = { required: "必装", optional: "可选", incompatible: "不兼容" };
const KINDS: Record<string, string> = { fabric: "fabric", forge: "forge", neoforge: "neoForge" };
export const releaseTypeText = (t: string) => RELEASE_TYPES[t] ?? t;
export const relationText = (r: string) => RELATIONS[r] ?? r;
export const loaderKind = (l: string) => KINDS[l] ?? "unknown";
export const targetText = (t: { gameVersion: string; loader: string }) => `${t.gameVersion} · ${loaderName(t.loader)}`;

/** Fades a box in over 180 ms whenever `identity` changes to a shown state. */
function useFadeIn<E extends HTMLElement>(identity: string, shown: boolean) {
  const ref = useRef<E>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el || !shown || !animationsEnabled() || typeof el.animate !== "function") return;
    const a = el.animate([{ opacity: 0 }, { opacity: 1 }], { duration: contentFade.duration, easing: contentFade.easing });
    return () => a.cancel();
  }, [identity, shown]);
  return ref;
}
export { useFadeIn };

export function SideDrawer({ open, width = DRAWER_WIDTH, children }: { open: boolean; width?: number; children?: ReactNode }) {
  const anim = animationsEnabled();
  return (
    <Box
      data-testid="side-drawer"
      data-open={open ? "true" : "false"}
      sx={{
        width: open ? width : 0,
        ml: open ? "16px" : 0,
        flexShrink: 0,
        overflow: "hidden",
        transition: anim ? "width 260ms cubic-bezier(0.4, 0, 0.2, 1), margin 260ms cubic-bezier(0.4, 0, 0.2, 1)" : "none",
        display: "flex",
      }}
    >
      <Paper
        variant="outlined"
        aria-hidden={open ? undefined : true}
        inert={!open}
        sx={{
          width,
          minWidth: width,
          height: "100%",
          display: "flex",
          flexDirection: "column",
          opacity: open ? 1 : 0,
          pointerEvents: open ? undefined : "none",
          transition: anim ? "opacity 200ms ease" : "none",
          overflow: "hidden",
        }}
      >
        {children}
      </Paper>
    </Box>
  );
}

const chip16 = { height: 16, fontSize: 10.5, "& .MuiChip-label": { px: "6px" } } as const;

export function ModTaskChip({ fileId, target }: { fileId: string; target: string | null }) {
  const task = useModInstallTask(fileId, target);
  const installed = wasModInstalled(fileId, target);
  if (!task && !installed) return null;
  let label = "已完成";
  let colour: "default" | "error" = "default";
  if (task?.phase === "running") label = `下载中 ${Math.round(task.fraction * 100)}%`;
  else if (task?.phase === "failed") {
    label = "失败";
    colour = "error";
  } else if (task?.phase === "cancelled") label = "已取消";
  return <Chip size="small" label={label} color={colour} variant="outlined" sx={{ ...chip16, flexShrink: 0 }} />;
}

export function TargetCard({ target, active, onClick }: { target: InstallTarget; active: boolean; onClick(): void }) {
  return (
    <Paper
      variant="outlined"
      data-testid="target-card"
      sx={{
        flexShrink: 0,
        overflow: "hidden",
        transition: "background-color 160ms",
        backgroundColor: (t) => (active ? t.palette.primary.light : t.palette.background.paper),
        "&:hover": { backgroundColor: (t) => (active ? t.palette.primary.light : t.palette.action.hover) },
      }}
    >
      <ButtonBase onClick={onClick} sx={{ width: "100%", height: 68, justifyContent: "flex-start", gap: "12px", px: "14px", textAlign: "left" }}>
        <VersionKindIcon kind={loaderKind(target.loader)} size={26} />
        <Box sx={{ flex: 1, minWidth: 0 }}>
          <Box sx={{ fontSize: 13.5, fontWeight: 600 }}>{targetText(target)}</Box>
          <Box sx={{ fontSize: 11.5, color: "text.secondary" }}>
            {target.installed ? "已安装 · 点一下查看文件与依赖" : "点一下挑文件版本"}
          </Box>
        </Box>
        {target.installed && <Chip size="small" label="已安装" sx={{ height: 20, fontSize: 11 }} />}
      </ButtonBase>
    </Paper>
  );
}

const rowButton = (active: boolean, height: number) =>
  ({
    width: "100%",
    height,
    justifyContent: "flex-start",
    gap: "8px",
    px: "12px",
    textAlign: "left",
    fontSize: 12.5,
    backgroundColor: (t: Theme) => (active ? alpha(t.palette.primary.main, 0.6) : "transparent"),
    "&:hover": { backgroundColor: (t: Theme) => (active ? alpha(t.palette.primary.main, 0.6) : t.palette.action.hover) },
  }) as const;

export function TargetRow({ target, active, onClick }: { target: InstallTarget; active: boolean; onClick(): void }) {
  return (
    <ButtonBase onClick={onClick} aria-pressed={active} sx={rowButton(active, 32)}>
      <VersionKindIcon kind={loaderKind(target.loader)} size={16} />
      <Box>{targetText(target)}</Box>
    </ButtonBase>
  );
}

export function AutoFileRow({ file, target, active, onClick }: { file: ResourceFile; target: string | null; active: boolean; onClick(): void }) {
  return (
    <ButtonBase onClick={onClick} aria-pressed={active} sx={rowButton(active, 32)}>
      <Box sx={{ fontWeight: active ? 700 : 400, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis", minWidth: 0 }}>
        {file.versionNumber}
      </Box>
      <ModTaskChip fileId={file.fileId} target={target} />
      <Chip size="small" variant="outlined" label={releaseTypeText(file.releaseType)} sx={{ ...chip16, flexShrink: 0 }} />
      <Box sx={{ flex: 1 }} />
      <Box sx={{ fontSize: 11.5, color: active ? "inherit" : "text.secondary", flexShrink: 0 }}>{formatBytes(file.size)}</Box>
    </ButtonBase>
  );
}

export const ManualFileRow = memo(function ManualFileRow({
  file,
  target,
  active,
  onSelect,
}: {
  file: ResourceFile;
  target: string | null;
  active: boolean;
  onSelect(fileId: string): void;
}) {
  return (
    <ButtonBase onClick={() => onSelect(file.fileId)} aria-pressed={active} sx={{ ...rowButton(active, 40), pl: "24px", flexShrink: 0 }}>
      <Box sx={{ flex: 1, minWidth: 0, fontSize: 13, fontWeight: active ? 700 : 400, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}>
        {file.versionNumber}
      </Box>
      <ModTaskChip fileId={file.fileId} target={target} />
      <Chip size="small" variant="outlined" label={releaseTypeText(file.releaseType)} sx={{ ...chip16, flexShrink: 0 }} />
      <Box sx={{ fontSize: 11.5, color: active ? "inherit" : "text.secondary", flexShrink: 0 }}>{formatBytes(file.size)}</Box>
      <Box sx={{ fontSize: 11.5, color: active ? "inherit" : "text.secondary", width: 76, textAlign: "right", flexShrink: 0 }}>
        {formatDate(file.published)}
      </Box>
    </ButtonBase>
  );
});

export function ManualFileList({
  items,
  shown,
  target,
  selected,
  onSelect,
  onMore,
}: {
  items: ResourceFile[];
  shown: number;
  target: string | null;
  selected: string | null;
  onSelect(fileId: string): void;
  onMore(): void;
}) {
  const rest = items.length - shown;
  return (
    <Box sx={{ display: "flex", flexDirection: "column" }}>
      {items.slice(0, shown).map((f) => (
        <ManualFileRow key={f.fileId} file={f} target={target} active={f.fileId === selected} onSelect={onSelect} />
      ))}
      {rest > 0 && (
        <ButtonBase onClick={onMore} sx={{ height: 36, fontSize: 12.5, fontWeight: 600, color: (t) => t.palette.brand.ink }}>
          显示更多（还有 {rest} 个）
        </ButtonBase>
      )}
    </Box>
  );
}

export function DependencyRow({ dep, onOpen }: { dep: ResourceDependency; onOpen(): void }) {
  const incompatible = dep.relation === "incompatible";
  const canInstall = !incompatible && (!!dep.file || !dep.reason);
  return (
    <Box data-testid="dependency-row" sx={{ px: "10px", py: "6px", display: "flex", flexDirection: "column", gap: "4px" }}>
      <Box sx={{ display: "flex", alignItems: "center", gap: "8px", minWidth: 0 }}>
        <ProjectIcon url={dep.project.iconUrl} title={dep.project.title} size={20} />
        <Box sx={{ flex: 1, minWidth: 0, fontSize: 12.5, fontWeight: 600, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}>
          {dep.project.title}
        </Box>
        <Chip
          size="small"
          label={relationText(dep.relation)}
          sx={{
            ...chip16,
            ...(incompatible ? { color: "error.main", backgroundColor: (t) => alpha(t.palette.error.main, 0.1) } : {}),
          }}
        />
      </Box>
      <Box sx={{ display: "flex", justifyContent: "flex-end", fontSize: 11.5 }}>
        {dep.installed ? (
          <Box sx={{ color: "text.secondary" }}>已安装</Box>
        ) : canInstall ? (
          <Button size="small" variant="outlined" onClick={onOpen} sx={{ py: 0, fontSize: 11.5 }}>
            前往安装
          </Button>
        ) : (
          <Tooltip title={dep.reason ?? ""}>
            <Box sx={{ color: "error.main" }}>{incompatible ? "不兼容" : "无兼容文件"}</Box>
          </Tooltip>
        )}
      </Box>
    </Box>
  );
}

export function DependencyList({
  deps,
  loading,
  error,
  onOpen,
  onRetry,
}: {
  deps: ResourceDependency[];
  loading: boolean;
  error: AppError | null;
  onOpen(dep: ResourceDependency): void;
  onRetry(): void;
}) {
  const ref = useFadeIn<HTMLDivElement>("deps", true);
  const caption = { fontSize: 12, fontWeight: 600, mb: "6px" } as const;
  return (
    <Box ref={ref} data-testid="dependency-area" sx={{ maxHeight: 180, overflowY: "auto", px: "14px", py: "8px", flexShrink: 0 }}>
      {error ? (
        <ErrorView variant="inline" error={error} onRetry={onRetry} />
      ) : loading ? (
        <>
          <Box sx={caption}>依赖</Box>
          <Box sx={{ display: "flex", justifyContent: "center" }}>
            <LoadingIndicator />
          </Box>
        </>
      ) : deps.length > 0 ? (
        <>
          <Box sx={caption}>依赖（{deps.length}）</Box>
          <Box sx={{ border: 1, borderColor: "divider", borderRadius: "8px" }}>
            {deps.map((d) => (
              <DependencyRow key={`${d.project.source}:${d.project.id}`} dep={d} onOpen={() => onOpen(d)} />
            ))}
          </Box>
        </>
      ) : null}
    </Box>
  );
}

/** The loader chips of manual mode, with the chosen one marked by a pill that slides to it. */
export function LoaderFilter({ filters, active, onChoose }: { filters: string[]; active: string; onChoose(f: string): void }) {
  const box = useRef<HTMLDivElement>(null);
  const [pill, setPill] = useState<{ left: number; width: number } | null>(null);
  const placed = useRef(0);
  useLayoutEffect(() => {
    const chip = box.current?.querySelector<HTMLElement>(`[data-filter="${active}"]`);
    if (!chip) return;
    placed.current++;
    setPill({ left: chip.offsetLeft, width: chip.offsetWidth });
  }, [active, filters]);
  const moving = placed.current > 1 && animationsEnabled();
  return (
    <Box
      ref={box}
      role="radiogroup"
      aria-label="加载器"
      sx={{
        position: "relative",
        display: "flex",
        gap: "2px",
        p: "3px",
        height: 36,
        boxSizing: "border-box",
        borderRadius: 999,
        overflowX: "auto",
        scrollbarWidth: "none",
        "&::-webkit-scrollbar": { display: "none" },
        maxWidth: "calc(100% - 48px)",
        flexShrink: 0,
        backgroundColor: (t) => alpha(t.palette.text.primary, 0.06 * t.palette.surface.opacity),
      }}
    >
      {pill && (
        <Box
          aria-hidden
          sx={{
            position: "absolute",
            top: 3,
            height: 30,
            left: pill.left,
            width: pill.width,
            borderRadius: 999,
            backgroundColor: "primary.main",
            boxShadow: (t) => `inset 0 0 0 1px ${alpha(t.palette.brand.ink, 0.22)}`,
            transition: moving
              ? `left ${pageMotion.enterMoveLeft}ms ${easing.outFluent}, width ${pageMotion.enterMoveLeft}ms ${easing.outFluent}`
              : "none",
          }}
        />
      )}
      {filters.map((f) => (
        <ButtonBase
          key={f}
          role="radio"
          aria-checked={f === active}
          data-filter={f}
          onClick={() => onChoose(f)}
          sx={{
            position: "relative",
            height: 30,
            px: "14px",
            borderRadius: 999,
            fontSize: 12.5,
            flexShrink: 0,
            color: f === active ? "primary.contrastText" : "text.primary",
          }}
        >
          {f === "all" ? "全部" : loaderName(f)}
        </ButtonBase>
      ))}
    </Box>
  );
}
