import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { Box, Button, Divider, LinearProgress, Paper } from "@mui/material";
import { invoke } from "../../bridge/bridge";
import { ErrorView } from "../../command/ErrorView";
import { isAppError, toAppError, type AppError } from "../../command/appError";
import { animateEnter } from "../../page/animations";
import { LoadingIndicator } from "../../page/LoadingIndicator";
import { useToast } from "../../page/toast";
import { useDownloadTasks, useDownloads } from "../../providers/download";
import { alpha } from "../../theme/colour";
import { formatBytes, isJavaTaskKey } from "../../widgets/format";
import { TaskSummary, type TaskProgress } from "../../widgets/TaskSummary";

export interface SystemJava {
  major: number;
  version: string;
  path: string;
}

export interface JavaComponentView {
  name: string;
  label: string;
  version: string;
  installed: boolean;
  path: string;
  sizeOnDisk: number | null;
  systemJava: SystemJava | null;
}

export interface JavaInstallation {
  path: string;
  version: string;
  major: number;
  managed: boolean;
}

export const REMOVE_CONFIRM_MS = 4000;

const messageOf = (e: unknown) => (isAppError(e) ? e.message : typeof e === "string" ? e : toAppError(e, "").message);

/** Version keys and phases of the Java tasks that have ended; a change means a download finished. */
export function endedJavaSignature(tasks: TaskProgress[]): string {
  return tasks
    .filter((t) => isJavaTaskKey(t.versionId) && t.phase !== "running")
    .map((t) => `${t.versionId}:${t.phase}`)
    .join("|");
}

function Tag({ children }: { children: string }) {
  return (
    <Box
      component="span"
      sx={{
        fontSize: 10.5,
        fontWeight: 600,
        px: "6px",
        py: "1px",
        borderRadius: "4px",
        backgroundColor: (t) => alpha(t.palette.primary.dark, 0.14),
        whiteSpace: "nowrap",
      }}
    >
      {children}
    </Box>
  );
}

const secondary = { fontSize: 11.5, color: "text.secondary" } as const;

function ComponentRow({
  c,
  task,
  confirming,
  onInstall,
  onRemove,
  onCancel,
}: {
  c: JavaComponentView;
  task: TaskProgress | undefined;
  confirming: boolean;
  onInstall(): void;
  onRemove(): void;
  onCancel(taskId: string): void;
}) {
  const running = task?.phase === "running";
  let line = c.version || "版本未知";
  if (c.installed && c.sizeOnDisk != null) line += ` · ${formatBytes(c.sizeOnDisk)}`;
  if (c.installed && c.path) line += ` · ${c.path}`;
  return (
    <Box data-testid={`java-${c.name}`} sx={{ display: "flex", alignItems: "center", gap: "12px", px: "16px", py: "10px" }}>
      <Box sx={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column", gap: "2px" }}>
        <Box sx={{ display: "flex", alignItems: "center", gap: "8px" }}>
          <Box sx={{ fontSize: 13.5, fontWeight: 600 }}>{c.label}</Box>
          {c.installed ? <Tag>已安装</Tag> : c.systemJava ? <Tag>本机已有</Tag> : null}
        </Box>
        <Box sx={{ ...secondary, wordBreak: "break-all" }}>{line}</Box>
        {!c.installed && c.systemJava && (
          <Box sx={{ ...secondary, wordBreak: "break-all" }}>
            本机已有 Java {c.systemJava.major}（{c.systemJava.version}）· {c.systemJava.path}
          </Box>
        )}
        {task && (
          <Box sx={{ maxWidth: 460, mt: "4px" }}>
            <TaskSummary task={task} />
          </Box>
        )}
      </Box>
      <Box sx={{ display: "flex", gap: "8px", flexShrink: 0 }}>
        {running ? (
          <Button size="small" variant="outlined" onClick={() => onCancel(task.taskId)}>
            取消
          </Button>
        ) : (
          <>
            {c.installed && (
              <Button size="small" variant="text" color={confirming ? "error" : "inherit"} onClick={onRemove}>
                {confirming ? "确认删除" : "删除"}
              </Button>
            )}
            {c.installed ? (
              <Button size="small" variant="outlined" onClick={onInstall}>
                重新下载
              </Button>
            ) : c.systemJava ? (
              <Button size="small" variant="text" onClick={onInstall}>
                仍要下载
              </Button>
            ) : (
              <Button size="small" variant="contained" onClick={onInstall}>
                下载
              </Button>
            )}
          </>
        )}
      </Box>
    </Box>
  );
}

export function JavaRuntimeView() {
  const toast = useToast();
  const downloads = useDownloads();
  const tasks = useDownloadTasks();
  const [components, setComponents] = useState<JavaComponentView[]>([]);
  const [detected, setDetected] = useState<JavaInstallation[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<AppError | null>(null);
  const [confirm, setConfirm] = useState<string | null>(null);
  const alive = useRef(true);
  const root = useRef<HTMLDivElement>(null);
  const entered = useRef(false);
  const [loadedOnce, setLoadedOnce] = useState(false);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const load = useCallback(async (silent: boolean) => {
    if (!silent) setLoading(true);
    setError(null);
    try {
      const [c, d] = await Promise.all([
        invoke<JavaComponentView[]>("java_components"),
        invoke<JavaInstallation[]>("java_detected"),
      ]);
      if (!alive.current) return;
      setComponents(c);
      setDetected(d);
      setLoadedOnce(true);
    } catch (e) {
      if (alive.current) setError(toAppError(e, "读取 Java 列表失败"));
    } finally {
      if (alive.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    void load(false);
  }, [load]);

  useLayoutEffect(() => {
    if (!loadedOnce || entered.current || !root.current) return;
    entered.current = true;
    return animateEnter(root.current);
  }, [loadedOnce]);

  // Every Java download that ends refreshes both cards.
  const signature = endedJavaSignature(tasks);
  const lastSignature = useRef("");
  useEffect(() => {
    if (!signature || signature === lastSignature.current) return;
    lastSignature.current = signature;
    void load(true);
  }, [signature, load]);

  // The confirmation lapses 4 s after it was asked for.
  useEffect(() => {
    if (!confirm) return;
    const timer = setTimeout(() => setConfirm(null), REMOVE_CONFIRM_MS);
    return () => clearTimeout(timer);
  }, [confirm]);

  const install = (c: JavaComponentView) => {
    invoke("java_install", { component: c.name }).catch((e) => toast(`无法下载 ${c.label}：${messageOf(e)}`, "error"));
  };

  const remove = (c: JavaComponentView) => {
    if (confirm !== c.name) {
      setConfirm(c.name);
      return;
    }
    setConfirm(null);
    invoke("java_remove", { component: c.name }).then(
      () => {
        toast(`已删除 ${c.label}`, "success");
        void load(true);
      },
      (e) => toast(`删除失败：${messageOf(e)}`, "error"),
    );
  };

  const taskOf = (name: string) => tasks.find((t) => t.versionId === `java:${name}`);
  const centred = { display: "flex", justifyContent: "center", py: "24px" } as const;

  return (
    <Box ref={root} sx={{ flex: 1, minHeight: 0, overflowY: "auto", display: "flex", flexDirection: "column", gap: "12px", p: "2px" }}>
      <Paper variant="outlined" sx={{ flexShrink: 0 }}>
        <Box sx={{ display: "flex", alignItems: "baseline", gap: "10px", px: "16px", pt: "12px", pb: "8px" }}>
          <Box sx={{ fontSize: 13.5, fontWeight: 600 }}>可下载的 Java</Box>
          <Box sx={secondary}>来自 Mojang 官方清单，装在 data/java/</Box>
          <Box sx={{ flex: 1 }} />
          <Button size="small" disabled={loading} onClick={() => void load(false)}>
            刷新
          </Button>
        </Box>
        <Box sx={{ height: 2 }}>{loading && <LinearProgress sx={{ height: 2 }} />}</Box>
        {error && <ErrorView variant="inline" error={error} onRetry={() => void load(false)} />}
        {loading && components.length === 0 ? (
          <Box sx={centred}>
            <LoadingIndicator />
          </Box>
        ) : (
          components.map((c, i) => (
            <Box key={c.name}>
              {i > 0 && <Divider />}
              <ComponentRow
                c={c}
                task={taskOf(c.name)}
                confirming={confirm === c.name}
                onInstall={() => install(c)}
                onRemove={() => remove(c)}
                onCancel={(id) => void downloads.cancel(id).catch(() => {})}
              />
            </Box>
          ))
        )}
        {!loading && !error && components.length === 0 && (
          <Box sx={{ ...secondary, fontSize: 12.5, px: "16px", py: "16px" }}>当前平台没有可用的官方 Java 运行时。</Box>
        )}
        <Divider />
        <Box sx={{ ...secondary, px: "16px", py: "10px" }}>
          需要哪个版本：1.12 及更早用 Java 8，1.17 用 16，1.18~1.20.4 用 17，1.20.5 起用 21。
        </Box>
      </Paper>
      <Paper variant="outlined" sx={{ flexShrink: 0 }}>
        <Box sx={{ display: "flex", alignItems: "baseline", gap: "10px", px: "16px", py: "12px", flexWrap: "wrap" }}>
          <Box sx={{ fontSize: 13.5, fontWeight: 600 }}>本机已装 Java（{detected.length}）</Box>
          <Box sx={secondary}>启动时自动挑版本合适的那个；标「KVR 管理」的是装在 data/java/ 的</Box>
        </Box>
        <Divider />
        {loading && detected.length === 0 ? (
          <Box sx={centred}>
            <LoadingIndicator />
          </Box>
        ) : detected.length === 0 ? (
          <Box sx={{ ...secondary, fontSize: 12.5, px: "16px", py: "16px" }}>没检测到任何 Java。上面卡片里下载一个就能用。</Box>
        ) : (
          detected.map((j) => (
            <Box key={j.path} sx={{ display: "flex", alignItems: "center", gap: "10px", px: "16px", py: "8px" }}>
              <Box sx={{ fontSize: 12.5, fontWeight: 600, minWidth: 58 }}>Java {j.major}</Box>
              <Box sx={{ ...secondary, wordBreak: "break-all", flex: 1 }}>
                {j.version} · {j.path}
              </Box>
              {j.managed && <Tag>KVR 管理</Tag>}
            </Box>
          ))
        )}
      </Paper>
    </Box>
  );
}

export default JavaRuntimeView;
