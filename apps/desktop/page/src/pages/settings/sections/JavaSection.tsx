import { useCallback, useEffect, useRef, useState } from "react";
import { Box, Button, Chip } from "@mui/material";
import { invoke } from "../../../bridge/bridge";
import { ErrorView } from "../../../command/ErrorView";
import { toAppError, type AppError } from "../../../command/appError";
import { LoadingIndicator } from "../../../page/LoadingIndicator";
import { ActionRow, SettingsCard, SwitchRow, TextRow } from "../../../settings/controls";
import type { JavaInstallation } from "../types";
import type { SectionProps } from "./common";

export function JavaSection({ config, patch }: SectionProps) {
  const java = config.java;
  const [list, setList] = useState<JavaInstallation[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<AppError | null>(null);
  const [attempt, setAttempt] = useState(0);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );
  const load = useCallback(() => {
    setLoading(true);
    setError(null);
    invoke<JavaInstallation[]>("java_detected").then(
      (found) => {
        if (!alive.current) return;
        setList(Array.isArray(found) ? found : []);
        setLoading(false);
      },
      (e) => {
        if (!alive.current) return;
        setError(toAppError(e, "扫描本机 Java 失败"));
        setLoading(false);
      },
    );
  }, []);
  useEffect(load, [load]);

  let body;
  if (loading) {
    body = (
      <Box sx={{ display: "flex", justifyContent: "center", py: "48px" }}>
        <LoadingIndicator />
      </Box>
    );
  } else if (error) {
    body = <ErrorView
        variant="inline"
        error={error}
        attempt={attempt}
        onRetry={() => {
          setAttempt((n) => n + 1);
          load();
        }}
      />;
  } else if (list.length === 0) {
    body = (
      <Box sx={{ fontSize: 12.5, color: "text.secondary" }}>
        一个都没扫到。去「下载 → Java 运行环境」装一个，或者在上面手动指定路径。
      </Box>
    );
  } else {
    body = list.map((j) => (
      <Box key={j.path} sx={{ display: "flex", alignItems: "center", gap: "10px", py: "4px" }}>
        <Box sx={{ fontSize: 12.5, fontWeight: 600, minWidth: 58 }}>Java {j.major}</Box>
        <Box sx={{ fontSize: 11.5, color: "text.secondary", wordBreak: "break-all", flex: 1 }}>
          {j.version} · {j.path}
        </Box>
        {j.managed && <Chip size="small" variant="outlined" label="KVR 管理" sx={{ height: 20, fontSize: 10.5 }} />}
      </Box>
    ));
  }

  return (
    <>
      <SettingsCard title="自动选择" description="启动时按版本要求挑一个；找不到就先看你指定的，再看 data/java/ 里下过的。">
        <SwitchRow
          title="缺 Java 时自动下载"
          checked={java.autoDownload}
          onChange={(v) => patch({ java: { autoDownload: v } })}
          description="找不到合适的 Java 就自己下一个，装在 data/java 里。你的系统环境我们一根手指都不碰。"
        />
        <TextRow
          title="手动指定 Java"
          value={java.manualPath ?? ""}
          placeholder="留空 = 自动探测"
          onChange={(text) => patch({ java: { manualPath: text.trim() === "" ? null : text.trim() } })}
          description="填了就只用它，哪怕版本不匹配。这是给你留的后门，不是给新手用的；留空则自动探测。"
        />
      </SettingsCard>
      <SettingsCard
        title={`本机 Java（${list.length}）`}
        description="启动时从这几个里挑版本合适的那个。要下载或删除 Java，去「下载 → Java 运行环境」。"
      >
        <Box className="kvr-setting-row" sx={{ px: "16px", py: "8px" }}>
          {body}
        </Box>
        <ActionRow
          title="重新扫描"
          description="刚装了新 Java，或者手动挪过目录？扫一遍。"
          controls={
            <Button size="small" variant="outlined" disabled={loading} onClick={load}>
              重新扫描
            </Button>
          }
        />
      </SettingsCard>
    </>
  );
}
