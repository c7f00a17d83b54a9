import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { Box, Button, Chip, Divider, Paper } from "@mui/material";
import { cachedCommand } from "../../command/cache";
import { ErrorView } from "../../command/ErrorView";
import { toAppError, type AppError } from "../../command/appError";
import { LoadingIndicator } from "../../page/LoadingIndicator";
import { animationsEnabled } from "../../theme/uiPrefs";
import { contentFade } from "../../theme/tokens";
import { useDownloads, usePendingInstall, useTaskByVersion, type LoaderRef } from "../../providers/download";
import { TaskSummary } from "../../widgets/TaskSummary";
import { formatBytes } from "../../widgets/format";
import { LoaderPicker } from "./LoaderPicker";
import { loaderLabel, useLoaderKinds } from "./loaderKinds";

export interface PreviewGroup {
  kind: string;
  label: string;
  count: number;
  size: number;
}

export interface InstallPreview {
  versionId: string;
  versionType: string | null;
  releaseTime: string | null;
  javaMajor: number | null;
  mainClass: string | null;
  groups: PreviewGroup[];
  totalCount: number;
  totalSize: number;
  installed: boolean;
}

/** Delay before previewing another loader of the same version, so quick changes ask once. */
export const SAME_VERSION_PREVIEW_DELAY_MS = 250;

export function InfoRow({ label, value, mono = false }: { label: string; value: string; mono?: boolean }) {
  return (
    <Box sx={{ display: "flex", fontSize: 13, gap: "4px" }}>
      <Box sx={{ width: 72, flexShrink: 0, color: "text.secondary" }}>{label}</Box>
      <Box sx={{ flex: 1, minWidth: 0, wordBreak: "break-all", fontFamily: mono ? "ui-monospace, monospace" : undefined }}>
        {value}
      </Box>
    </Box>
  );
}

/** The loader that counts: one made for this version and with its version chosen. */
function effectiveLoader(choice: { for: string | null; loader: LoaderRef | null }, versionId: string | null): LoaderRef | null {
  if (!versionId || choice.for !== versionId || !choice.loader || !choice.loader.version) return null;
  return choice.loader;
}

export function InstallPanel({
  open,
  versionId,
  installed,
  onClose,
}: {
  open: boolean;
  versionId: string | null;
  installed: boolean;
  onClose: () => void;
}) {
  const { start, cancel } = useDownloads();
  const kinds = useLoaderKinds();
  const [choice, setChoice] = useState<{ for: string | null; loader: LoaderRef | null }>({ for: null, loader: null });
  const [preview, setPreview] = useState<InstallPreview | null>(null);
  const [loading, setLoading] = useState(false);
  const [previewError, setPreviewError] = useState<AppError | null>(null);
  const [startError, setStartError] = useState<AppError | null>(null);
  const [refresh, setRefresh] = useState(0);
  const [finished, setFinished] = useState(false);
  const previewFor = useRef<string | null>(null);

  const loader = effectiveLoader(choice, versionId);
  const pickerValue = versionId && choice.for === versionId ? choice.loader : null;
  const loaderKey = loader ? `${loader.kind}@${loader.version}` : "";

  const followKey = loader ? preview?.versionId ?? null : versionId;
  const task = useTaskByVersion(followKey);
  const pending = usePendingInstall();
  const preparing = versionId !== null && pending === versionId;

  useEffect(() => setFinished(false), [versionId, loaderKey]);
  const seenDone = useRef(new Set<string>());
  useEffect(() => {
    if (!task || task.phase !== "done") return;
    setFinished(true);
    if (seenDone.current.has(task.taskId)) return;
    seenDone.current.add(task.taskId);
    setRefresh((n) => n + 1);
  }, [task]);

  useEffect(() => {
    if (!versionId) return;
    const same = previewFor.current === versionId;
    if (!same) {
      setPreview(null);
      setPreviewError(null);
      setLoading(true);
    }
    let live = true;
    const timer = setTimeout(
      () => {
        cachedCommand<InstallPreview>("install_preview", { versionId, loader: loader ?? null }).then(
          (p) => {
            if (!live) return;
            previewFor.current = versionId;
            setPreview(p);
            setPreviewError(null);
            setLoading(false);
          },
          (e) => {
            if (!live) return;
            previewFor.current = versionId;
            setPreview(null);
            setPreviewError(toAppError(e, "无法生成安装清单"));
            setLoading(false);
          },
        );
      },
      same ? SAME_VERSION_PREVIEW_DELAY_MS : 0,
    );
    return () => {
      live = false;
      clearTimeout(timer);
    };
    // The loader counts by its kind and version, not by the object holding them.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [versionId, loaderKey, refresh]);

  // Closing lets the panel fade with what it showed; a new version starts from scratch.
  const [shownId, setShownId] = useState<string | null>(versionId);
  useEffect(() => {
    if (versionId) setShownId(versionId);
  }, [versionId]);
  useEffect(() => {
    setStartError(null);
  }, [versionId]);

  const body = useRef<HTMLDivElement>(null);
  const fadedFor = useRef<string | null>(null);
  const hasContent = preview !== null || previewError !== null;
  useLayoutEffect(() => {
    const el = body.current;
    if (!hasContent || !el || !versionId || fadedFor.current === versionId) return;
    fadedFor.current = versionId;
    if (!animationsEnabled() || typeof el.animate !== "function") return;
    el.animate([{ opacity: 0 }, { opacity: 1 }], { duration: contentFade.duration, easing: contentFade.easing });
  }, [hasContent, versionId]);

  const suffix = loader ? ` ${loaderLabel(kinds, loader.kind)} ${loader.version}` : "";
  const installedState = finished || (loader ? preview?.installed === true : installed);

  const onStart = async () => {
    if (!versionId) return;
    setStartError(null);
    try {
      await start(versionId, loader ?? undefined);
    } catch (e) {
      setStartError(toAppError(e, "无法开始安装"));
    }
  };

  const title = versionId ?? preview?.versionId ?? shownId ?? "";

  return (
    <Box
      data-testid="install-panel"
      aria-hidden={open ? undefined : true}
      sx={{
        width: open ? 328 : 0,
        ml: open ? "16px" : 0,
        flexShrink: 0,
        overflow: "hidden",
        transition: "width 260ms cubic-bezier(0.4, 0, 0.2, 1), margin-left 260ms cubic-bezier(0.4, 0, 0.2, 1)",
      }}
    >
      <Paper
        variant="outlined"
        sx={{
          width: 328,
          height: "100%",
          display: "flex",
          flexDirection: "column",
          opacity: open ? 1 : 0,
          transition: "opacity 200ms",
        }}
      >
        <Box sx={{ display: "flex", alignItems: "center", gap: "8px", px: "16px", py: "10px" }}>
          <Box sx={{ fontSize: 14, fontWeight: 600, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}>{title}</Box>
          {preview?.versionType && <Chip size="small" label={preview.versionType} sx={{ height: 20, fontSize: 11 }} />}
          <Box sx={{ flex: 1 }} />
          <Button size="small" onClick={onClose} tabIndex={open ? 0 : -1}>
            关闭
          </Button>
        </Box>
        <Divider />
        <Box sx={{ flex: 1, overflowY: "auto", p: "16px", minHeight: 0 }}>
          {loading && !preview && (
            <Box sx={{ display: "flex", justifyContent: "center", py: 3 }}>
              <LoadingIndicator />
            </Box>
          )}
          {previewError && <ErrorView variant="banner" error={previewError} sx={{ mb: "10px" }} />}
          {versionId && hasContent && (
            <Box ref={body} sx={{ display: "flex", flexDirection: "column", gap: "10px" }}>
              {preview?.releaseTime && <InfoRow label="发布时间" value={preview.releaseTime.slice(0, 10)} />}
              {preview?.javaMajor != null && <InfoRow label="需要 Java" value={`Java ${preview.javaMajor}`} />}
              {preview?.mainClass && <InfoRow label="主类" value={preview.mainClass} mono />}
              {preview && <Divider />}
              <LoaderPicker
                value={pickerValue}
                onChange={(l) => setChoice({ for: versionId, loader: l })}
                game={versionId}
                refreshKey={refresh}
              />
              {preview && (
                <>
                  <Divider />
                  {preview.groups.map((g) => (
                    <Box key={g.kind} data-preview-group={g.kind} sx={{ display: "flex", fontSize: 13 }}>
                      <Box sx={{ width: 72 }}>{g.label}</Box>
                      <Box sx={{ width: 64, textAlign: "right", fontVariantNumeric: "tabular-nums" }}>{g.count}</Box>
                      <Box sx={{ flex: 1 }} />
                      <Box sx={{ fontVariantNumeric: "tabular-nums", color: "text.secondary" }}>{formatBytes(g.size)}</Box>
                    </Box>
                  ))}
                  <Divider />
                  <Box sx={{ display: "flex", alignItems: "center" }}>
                    <Box sx={{ fontSize: 13, fontWeight: 600 }}>合计</Box>
                    <Box sx={{ flex: 1 }} />
                    <Box sx={{ fontSize: 13, fontVariantNumeric: "tabular-nums" }} data-testid="preview-total">
                      {preview.totalCount} 个 · {formatBytes(preview.totalSize)}
                    </Box>
                  </Box>
                </>
              )}
            </Box>
          )}
        </Box>
        <Divider />
        <Box sx={{ p: "12px 16px", display: "flex", flexDirection: "column", gap: "8px" }}>
          {startError && <ErrorView variant="banner" error={startError} />}
          {task ? (
            <>
              <TaskSummary task={task} />
              {task.phase === "running" ? (
                <Button fullWidth variant="outlined" onClick={() => void cancel(task.taskId).catch(() => {})}>
                  取消安装
                </Button>
              ) : (
                <Button fullWidth variant="contained" disabled={preparing} onClick={() => void onStart()}>
                  {task.phase === "done" ? `校验并修复${suffix}` : "重试（只补缺失文件）"}
                </Button>
              )}
            </>
          ) : (
            <Button
              fullWidth
              variant={installedState ? "outlined" : "contained"}
              disabled={preparing || !versionId}
              onClick={() => void onStart()}
            >
              {preparing ? "正在准备清单…" : installedState ? "校验并修复" : `安装${suffix}`}
            </Button>
          )}
        </Box>
      </Paper>
    </Box>
  );
}
