import { Box, LinearProgress, Tooltip } from "@mui/material";
import { formatBytes, formatEta, formatSpeed } from "./format";

export type TaskPhase = "running" | "done" | "failed" | "cancelled";

export interface TaskProgress {
  taskId: string;
  versionId: string;
  title: string | null;
  target: string | null;
  phase: TaskPhase;
  totalFiles: number;
  finishedFiles: number;
  totalBytes: number;
  doneBytes: number;
  fraction: number;
  speedBps: number;
  etaSeconds: number | null;
  failed: number;
  failures: string[];
  message: string | null;
  startedAtMs: number;
}

/** "约 <eta>", without doubling the 约 that long times already carry. */
export function etaText(seconds: number): string {
  const t = formatEta(seconds);
  return t.startsWith("约") ? t : `约 ${t}`;
}

/** The names of failed files, and how many failed in all when not every one is named. */
export function failureNames(task: Pick<TaskProgress, "failures" | "failed">): string {
  const more = task.failed > task.failures.length ? ` 等 ${task.failed} 个` : "";
  return `${task.failures.join("、")}${more}`;
}

export function failuresText(task: Pick<TaskProgress, "failures" | "failed">): string {
  return `失败：${failureNames(task)}`;
}

const END_TEXT: Record<Exclude<TaskPhase, "running">, string> = { cancelled: "已取消", done: "已完成", failed: "失败" };

export function TaskSummary({ task }: { task: TaskProgress }) {
  if (task.phase !== "running") {
    const colour = task.phase === "failed" ? "error.main" : task.phase === "done" ? "success.main" : "text.secondary";
    return (
      <Box sx={{ fontSize: 12, color: colour, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}>
        {task.message || END_TEXT[task.phase]}
      </Box>
    );
  }
  const percent = Math.round(task.fraction * 100);
  const small = { fontSize: 11.5, color: "text.secondary" } as const;
  const ellipsis = { whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis", minWidth: 0 } as const;
  return (
    <Box
      sx={{
        display: "grid",
        gridTemplateColumns: "auto 1fr auto",
        columnGap: "8px",
        rowGap: "2px",
        alignItems: "center",
        fontVariantNumeric: "tabular-nums",
      }}
    >
      <Box sx={{ fontSize: 12.5, fontWeight: 700, minWidth: 34 }}>{percent}%</Box>
      <LinearProgress variant="determinate" value={percent} sx={{ height: 5, borderRadius: 999 }} />
      <Box sx={{ ...small, textAlign: "right", minWidth: 74 }}>{formatSpeed(task.speedBps)}</Box>
      <Box sx={{ ...small, ...ellipsis, gridColumn: "1 / 3" }}>
        {formatBytes(task.doneBytes)} / {formatBytes(task.totalBytes)} · {task.finishedFiles}/{task.totalFiles} 个
      </Box>
      <Box sx={{ ...small, textAlign: "right" }}>{task.etaSeconds != null ? etaText(task.etaSeconds) : null}</Box>
      {task.failures.length > 0 && (
        <Tooltip title={task.failures.join("、")}>
          <Box sx={{ fontSize: 11, color: "text.secondary", ...ellipsis, gridColumn: "1 / 4" }}>{failuresText(task)}</Box>
        </Tooltip>
      )}
    </Box>
  );
}
