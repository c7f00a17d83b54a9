import { memo, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { Box, Button, ButtonBase, CircularProgress, Drawer, LinearProgress, Paper } from "@mui/material";
import { useTheme } from "@mui/material/styles";
import DownloadRoundedIcon from "@mui/icons-material/DownloadRounded";
import { alpha } from "../theme/colour";
import { animationsEnabled } from "../theme/uiPrefs";
import { collapseMotion, easing, popMotion } from "../theme/tokens";
import { animateEnter } from "../page/animations";
import { useDownloads, useDownloadTasks } from "../providers/download";
import { CollapseBox } from "../widgets/CollapseBox";
import { etaText, failureNames, type TaskProgress } from "../widgets/TaskSummary";
import { formatBytes, formatEta, formatSpeed } from "../widgets/format";

/** The floating button's percent: bytes over the running tasks; 100 with none running. */
export function fabPercent(tasks: TaskProgress[]): number {
  const running = tasks.filter((t) => t.phase === "running");
  if (running.length === 0) return 100;
  const total = running.reduce((s, t) => s + t.totalBytes, 0);
  if (total === 0) return 0;
  const done = running.reduce((s, t) => s + t.doneBytes, 0);
  return Math.min(100, Math.round((100 * done) / total));
}

const END_TEXT = { cancelled: "已取消", done: "已完成", failed: "失败" } as const;

function Fact({ label, value }: { label: string; value: string }) {
  return (
    <Box sx={{ display: "flex", gap: "8px", fontSize: 12 }}>
      <Box sx={{ width: 32, flexShrink: 0, color: "text.secondary" }}>{label}</Box>
      <Box sx={{ fontVariantNumeric: "tabular-nums", minWidth: 0 }}>{value}</Box>
    </Box>
  );
}

export const DownloadTaskCard = memo(function DownloadTaskCard({
  task,
  onCancel,
  onDismiss,
}: {
  task: TaskProgress;
  onCancel: (id: string) => void;
  onDismiss: (id: string) => void;
}) {
  const running = task.phase === "running";
  const percent = Math.round(task.fraction * 100);
  const elapsed = Math.max(0, Math.round((Date.now() - task.startedAtMs) / 1000));
  const endColour = task.phase === "failed" ? "error.main" : task.phase === "done" ? "success.main" : "text.secondary";
  return (
    <Paper
      variant="outlined"
      data-task={task.taskId}
      data-phase={task.phase}
      sx={{
        p: "12px",
        display: "flex",
        flexDirection: "column",
        gap: "6px",
        backgroundColor: (t) => (task.phase === "failed" ? alpha(t.palette.error.main, 0.06) : undefined),
      }}
    >
      <Box sx={{ display: "flex", alignItems: "center", gap: "8px" }}>
        <Box sx={{ flex: 1, minWidth: 0, fontWeight: 700, fontSize: 13.5, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}>
          {task.title || task.versionId}
        </Box>
        {running ? (
          <Button size="small" onClick={() => onCancel(task.taskId)}>
            取消
          </Button>
        ) : (
          <>
            <Box sx={{ fontSize: 12, color: endColour, maxWidth: 150, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}>
              {task.message || END_TEXT[task.phase as keyof typeof END_TEXT]}
            </Box>
            <Button size="small" onClick={() => onDismiss(task.taskId)}>
              删除
            </Button>
          </>
        )}
      </Box>
      <CollapseBox open={running}>
        <Box sx={{ display: "flex", alignItems: "center", gap: "8px", pb: "4px" }}>
          <Box sx={{ fontSize: 12.5, fontWeight: 700, minWidth: 36, fontVariantNumeric: "tabular-nums" }}>{percent}%</Box>
          <LinearProgress variant="determinate" value={percent} sx={{ flex: 1, height: 5, borderRadius: 999 }} />
          <Box sx={{ fontSize: 11.5, color: "text.secondary", minWidth: 70, textAlign: "right" }}>{formatSpeed(task.speedBps)}</Box>
        </Box>
      </CollapseBox>
      <Fact label="体积" value={`${formatBytes(task.doneBytes)} / ${formatBytes(task.totalBytes)}`} />
      <Fact label="文件" value={`${task.finishedFiles} / ${task.totalFiles}`} />
      <CollapseBox open={running}>
        <Box sx={{ display: "flex", flexDirection: "column", gap: "6px" }}>
          {task.etaSeconds != null && <Fact label="剩余" value={etaText(task.etaSeconds)} />}
          <Fact label="已用" value={formatEta(elapsed)} />
        </Box>
      </CollapseBox>
      {task.failed > 0 && <Fact label="失败" value={`${task.failed} 个`} />}
      <CollapseBox open={task.failures.length > 0}>
        <Box sx={{ fontSize: 11.5, color: "text.secondary", wordBreak: "break-all" }}>{failureNames(task)}</Box>
      </CollapseBox>
    </Paper>
  );
});

interface Row {
  task: TaskProgress;
  leaving: boolean;
}

/** Rows follow the list: known rows take the new snapshot, gone ones leave, new ones join at the bottom. */
export function nextRows(rows: Row[], list: TaskProgress[]): Row[] {
  const byId = new Map(list.map((t) => [t.taskId, t]));
  const next = rows.map((r) => {
    const t = byId.get(r.task.taskId);
    return t ? { task: t, leaving: false } : r.leaving ? r : { task: r.task, leaving: true };
  });
  const have = new Set(rows.map((r) => r.task.taskId));
  for (const t of list) if (!have.has(t.taskId)) next.push({ task: t, leaving: false });
  return next;
}

function LeavingCard({ row, onGone, children }: { row: Row; onGone: (id: string) => void; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!row.leaving) return;
    const el = ref.current;
    if (!el || !animationsEnabled() || typeof el.animate !== "function") {
      onGone(row.task.taskId);
      return;
    }
    const a = el.animate(
      [
        { opacity: 1, transform: "translateX(0) scale(1)" },
        { opacity: 0, transform: `translateX(${collapseMotion.exitDistance}px) scale(${collapseMotion.exitScale})` },
      ],
      { duration: collapseMotion.exitDuration, easing: easing.outFluent, fill: "forwards" },
    );
    let live = true;
    a.finished.then(
      () => live && onGone(row.task.taskId),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [row.leaving, row.task.taskId, onGone]);
  return (
    <Box ref={ref} sx={{ pointerEvents: row.leaving ? "none" : undefined }}>
      {children}
    </Box>
  );
}

function DownloadFab({ show, percent, onOpen }: { show: boolean; percent: number; onOpen: () => void }) {
  const [present, setPresent] = useState(show);
  const [clickable, setClickable] = useState(show);
  const ref = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (show) setPresent(true);
  }, [show]);
  useLayoutEffect(() => {
    const el = ref.current;
    const animate = animationsEnabled() && el && typeof el.animate === "function";
    if (show) {
      if (!el) return;
      if (!animate) {
        setClickable(true);
        return;
      }
      setClickable(false);
      const fade = el.animate([{ opacity: 0 }, { opacity: 1 }], { duration: popMotion.enterFade, easing: easing.outFluent, fill: "backwards" });
      const grow = el.animate([{ transform: `scale(${popMotion.enterScaleFrom})` }, { transform: "scale(1)" }], {
        duration: popMotion.enterDuration,
        easing: easing.outBack,
      });
      let live = true;
      grow.finished.then(
        () => live && setClickable(true),
        () => {},
      );
      return () => {
        live = false;
        fade.cancel();
        grow.cancel();
      };
    }
    setClickable(false);
    if (!present) return;
    if (!animate || !el) {
      setPresent(false);
      return;
    }
    const out = el.animate(
      [
        { opacity: 1, transform: "scale(1)" },
        { opacity: 0, transform: `scale(${popMotion.exitScaleTo})` },
      ],
      { duration: popMotion.exitDuration, easing: easing.outFluent, fill: "forwards" },
    );
    let live = true;
    out.finished.then(
      () => live && setPresent(false),
      () => {},
    );
    return () => {
      live = false;
    };
    // `present` turning true is what mounts the button for the entrance above.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [show, present]);
  if (!present) return null;
  return (
    <ButtonBase
      ref={ref}
      aria-label="下载任务"
      onClick={() => clickable && show && onOpen()}
      sx={{
        position: "fixed",
        right: 20,
        bottom: 20,
        width: 52,
        height: 52,
        borderRadius: "50%",
        zIndex: 1250,
        backgroundColor: "primary.main",
        color: "primary.contrastText",
        boxShadow: 3,
        pointerEvents: clickable ? undefined : "none",
      }}
    >
      <CircularProgress
        variant="determinate"
        value={percent}
        size={52}
        thickness={2.5}
        aria-label={`${percent}%`}
        sx={{ position: "absolute", inset: 0, color: (t) => alpha(t.palette.primary.contrastText, 0.55) }}
      />
      <DownloadRoundedIcon />
    </ButtonBase>
  );
}

/** The floating button and the right-hand drawer listing every task; rendered once by the root. */
export function DownloadDrawer() {
  const theme = useTheme();
  const tasks = useDownloadTasks();
  const { cancel, dismiss } = useDownloads();
  const [open, setOpen] = useState(false);
  const [ready, setReady] = useState(false);
  const [rows, setRows] = useState<Row[]>(() => tasks.map((task) => ({ task, leaving: false })));
  const cards = useRef<HTMLDivElement>(null);

  useEffect(() => setRows((r) => nextRows(r, tasks)), [tasks]);

  useEffect(() => {
    if (!open) {
      setReady(false);
      return;
    }
    const timer = setTimeout(() => setReady(true), 120);
    return () => clearTimeout(timer);
  }, [open]);
  useLayoutEffect(() => {
    if (ready && cards.current) return animateEnter(cards.current);
  }, [ready]);

  const gone = useRef((id: string) => setRows((r) => r.filter((x) => !(x.task.taskId === id && x.leaving)))).current;
  const onCancel = useRef((id: string) => void cancel(id).catch(() => {})).current;
  const onDismiss = useRef((id: string) => dismiss(id)).current;

  const dark = theme.palette.mode === "dark";
  return (
    <>
      <DownloadFab show={tasks.length > 0 && !open} percent={fabPercent(tasks)} onOpen={() => setOpen(true)} />
      <Drawer
        anchor="right"
        open={open}
        onClose={() => setOpen(false)}
        transitionDuration={animationsEnabled() ? undefined : 0}
        sx={{ zIndex: theme.zIndex.snackbar + 100 }}
        slotProps={{
          backdrop: { invisible: true },
          paper: {
            "aria-label": "下载任务列表",
            sx: {
              width: 400,
              maxWidth: "92vw",
              backgroundColor: alpha(theme.palette.background.paper, dark ? 0.72 : 0.78),
              backdropFilter: "blur(18px) saturate(1.15)",
              borderLeft: `1px solid ${theme.palette.divider}`,
              backgroundImage: "none",
            },
          } as object,
        }}
      >
        <Box data-testid="download-drawer" sx={{ flex: 1, display: "flex", flexDirection: "column", minHeight: 0, visibility: ready ? "visible" : "hidden" }}>
          {rows.length === 0 && tasks.length === 0 ? (
            <Box sx={{ flex: 1, display: "flex", alignItems: "center", justifyContent: "center", color: "text.secondary", fontSize: 13 }}>
              无下载任务
            </Box>
          ) : (
            <Box ref={cards} data-page-stagger="" sx={{ flex: 1, overflowY: "auto", p: "16px", display: "flex", flexDirection: "column", gap: "10px" }}>
              {rows.map((row) => (
                <LeavingCard key={row.task.taskId} row={row} onGone={gone}>
                  <DownloadTaskCard task={row.task} onCancel={onCancel} onDismiss={onDismiss} />
                </LeavingCard>
              ))}
            </Box>
          )}
        </Box>
      </Drawer>
    </>
  );
}
