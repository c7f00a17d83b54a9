import { useCallback, useEffect, useRef, useState } from "react";
import { Box, Button, Dialog, DialogActions, DialogContent, DialogTitle } from "@mui/material";
import { invoke } from "../../../bridge/bridge";
import { errorLine, toAppError } from "../../../command/appError";
import { LoadingIndicator } from "../../../page/LoadingIndicator";
import { useToast } from "../../../page/toast";
import { ActionRow, ConfirmActionRow, SelectRow, SettingsCard, ValueRow } from "../../../settings/controls";
import { formatBytes } from "../../../widgets/format";
import type { AppInfo, JavaInstallation, SettingsConfig } from "../types";
import { applyAppearanceOf, type Piece } from "../useSettingsConfig";

type CacheKind = "http" | "temp" | "skin" | "all";
interface StorageEntry {
  kind: Exclude<CacheKind, "all">;
  label: string;
  desc: string;
  bytes: number;
}

const strategyLabel = (s: string) => (s === "mirrorFirst" ? "镜像优先" : s === "officialFirst" ? "官方优先" : "自动");

/** The environment facts, one line each, as "复制环境信息" copies them. */
export async function environmentFacts(config: SettingsConfig, info: AppInfo | null): Promise<string> {
  const lines: string[] = [];
  if (info) lines.push(`${info.name} ${info.version} · ${info.targetOs}/${info.targetArch}`);
  const p = config.mirror.provider;
  const source = p.kind === "custom" ? (p.value ?? "") : p.kind;
  lines.push(
    `下载源：${source} · 文件${strategyLabel(config.mirror.downloadStrategy)} · 列表${strategyLabel(config.mirror.versionStrategy)}`,
  );
  lines.push(config.download.concurrency === 0 ? "并发：自动" : `并发：${config.download.concurrency} 个任务`);
  try {
    const list = await invoke<JavaInstallation[]>("java_detected");
    const named = list.map((j) => `${j.major}(${j.version})`).join("，");
    lines.push(`Java：${list.length} 个 → ${list.length ? named : "无"}`);
  } catch {
    lines.push("Java：扫描失败");
  }
  return lines.join("\n");
}

/** The system clipboard; else a hidden text area and the document's copy command. */
export async function copyToClipboard(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const area = document.createElement("textarea");
    area.value = text;
    area.style.position = "fixed";
    area.style.opacity = "0";
    document.body.appendChild(area);
    try {
      area.select();
      return document.execCommand("copy");
    } catch {
      return false;
    } finally {
      area.remove();
    }
  }
}

export function AdvancedSection({
  config,
  patch,
  reset,
  reload,
}: {
  config: SettingsConfig;
  patch: (partial: Piece) => void;
  reset: () => void;
  reload: () => void;
}) {
  const toast = useToast();
  const [info, setInfo] = useState<AppInfo | null>(null);
  const [storage, setStorage] = useState<StorageEntry[] | null>(null);
  const [clearing, setClearing] = useState<CacheKind | null>(null);
  const [confirmClearAll, setConfirmClearAll] = useState(false);
  const [confirmImport, setConfirmImport] = useState(false);
  const [resetOpen, setResetOpen] = useState(false);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const loadStorage = useCallback(async () => {
    try {
      const list = await invoke<StorageEntry[]>("storage_info");
      if (alive.current) setStorage(list);
    } catch (e) {
      if (alive.current) toast(toAppError(e, "读取缓存信息失败").title, "error");
    }
  }, [toast]);

  useEffect(() => {
    invoke<AppInfo>("app_info").then(
      (i) => alive.current && setInfo(i),
      () => {},
    );
    void loadStorage();
  }, [loadStorage]);

  const openDir = async (dir: "data" | "cache") => {
    try {
      await invoke("app_open_dir", { dir });
    } catch (e) {
      toast(errorLine(toAppError(e, "打开文件夹失败")), "error");
    }
  };
  const clear = async (kind: CacheKind) => {
    setClearing(kind);
    try {
      await invoke("storage_clear", { kind });
      await loadStorage();
      toast("缓存已清理", "success");
    } catch (e) {
      toast(errorLine(toAppError(e, "清理缓存失败")), "error");
    } finally {
      if (alive.current) setClearing(null);
    }
  };
  const copyFacts = async () => {
    const ok = await copyToClipboard(await environmentFacts(config, info));
    toast(ok ? "环境信息已复制" : "复制失败，请手动截图", ok ? "success" : "error");
  };
  const exportConfig = async () => {
    try {
      const path = await invoke<string | null>("config_export");
      if (typeof path === "string") toast(`已导出到 ${path}`, "success");
    } catch (e) {
      toast(errorLine(toAppError(e, "导出设置失败")), "error");
    }
  };
  const importConfig = async () => {
    try {
      const imported = await invoke<SettingsConfig | null>("config_import");
      if (!imported) return;
      await applyAppearanceOf(imported);
      reload();
      toast("设置已导入", "success");
    } catch (e) {
      toast(errorLine(toAppError(e, "导入设置失败")), "error");
    }
  };

  const total = (storage ?? []).reduce((sum, e) => sum + e.bytes, 0);
  return (
    <>
      <SettingsCard title="目录">
        <ActionRow
          title="数据目录"
          description="版本、仓库和账号都在这里。整个 data 拷走就能换机器。"
          controls={
            <Button size="small" variant="outlined" onClick={() => openDir("data")}>
              打开
            </Button>
          }
        />
        <ActionRow
          title="缓存目录"
          description="下载缓存、皮肤图、半截文件。不进便携包，删了不心疼。"
          controls={
            <Button size="small" variant="outlined" onClick={() => openDir("cache")}>
              打开
            </Button>
          }
        />
      </SettingsCard>
      <SettingsCard title="缓存" description={`共 ${formatBytes(total)}。删掉不会丢任何东西，只是下次要重新下。`}>
        {storage === null ? (
          <Box sx={{ display: "flex", justifyContent: "center", py: "32px" }}>
            <LoadingIndicator />
          </Box>
        ) : (
          storage.map((e) => (
            <ValueRow
              key={e.kind}
              title={e.label}
              description={e.desc}
              value={formatBytes(e.bytes)}
              action={
                <Button
                  size="small"
                  variant="outlined"
                  aria-label={`清理${e.label}`}
                  disabled={clearing !== null || e.bytes === 0}
                  onClick={() => clear(e.kind)}
                >
                  清理
                </Button>
              }
            />
          ))
        )}
        <ActionRow
          title="全部清理"
          description="三类缓存一起清。"
          controls={
            <Button
              size="small"
              color="error"
              variant={confirmClearAll ? "contained" : "outlined"}
              disabled={clearing !== null}
              onClick={() => {
                if (!confirmClearAll) setConfirmClearAll(true);
                else {
                  setConfirmClearAll(false);
                  void clear("all");
                }
              }}
            >
              {confirmClearAll ? "确认全部清理" : "全部清理"}
            </Button>
          }
        />
      </SettingsCard>
      <SettingsCard title="诊断" description="出问题时把这段贴出来，比描述半小时有用。">
        <SelectRow
          title="日志级别"
          width={150}
          value={config.log.level}
          onChange={(v) => patch({ log: { level: v } })}
          options={[
            { value: "error", label: "只记错误" },
            { value: "warn", label: "警告（默认）" },
            { value: "info", label: "常规" },
            { value: "debug", label: "调试" },
            { value: "trace", label: "详细" },
          ]}
          description="调成「调试」能把更多细节写进日志，方便排查；平时保持「警告」就好。改完立刻生效。"
        />
        <ActionRow
          title="复制环境信息"
          description="版本、下载源、并发数、本机 Java 列表。"
          controls={
            <Button size="small" variant="outlined" onClick={copyFacts}>
              复制
            </Button>
          }
        />
      </SettingsCard>
      <SettingsCard title="配置" description="把整份设置存成文件，换机器或重装时再导回来。存档、账号、版本都不在里面。">
        <ActionRow
          title="导出设置"
          description="保存成 .toml 文件，可以自己留着或发给别人。"
          controls={
            <Button size="small" variant="outlined" onClick={exportConfig}>
              导出
            </Button>
          }
        />
        <ActionRow
          title="导入设置"
          description="整份覆盖当前设置，包括主题和下载源。"
          controls={
            <Button
              size="small"
              variant={confirmImport ? "contained" : "outlined"}
              onClick={() => {
                if (!confirmImport) setConfirmImport(true);
                else {
                  setConfirmImport(false);
                  void importConfig();
                }
              }}
            >
              {confirmImport ? "确认导入" : "导入"}
            </Button>
          }
        />
      </SettingsCard>
      <SettingsCard title="重置" description="只重置设置本身。存档、账号、已安装的版本都还在，只是我们回到陌生人关系。">
        <ConfirmActionRow
          title="恢复默认设置"
          description="内存、源、Java、窗口这些会回到出厂值。"
          label="恢复默认"
          confirmLabel="确认恢复"
          confirming={resetOpen}
          onAction={() => setResetOpen(true)}
        />
      </SettingsCard>
      <Dialog open={resetOpen} onClose={() => setResetOpen(false)} maxWidth="xs" fullWidth>
        <DialogTitle sx={{ fontSize: 15 }}>恢复默认设置？</DialogTitle>
        <DialogContent sx={{ fontSize: 13 }}>
          设置会回到出厂值：内存 4G、窗口 854×480、下载源 BMCLAPI、全部版本隔离。 存档、账号和已安装的版本不受影响。
        </DialogContent>
        <DialogActions>
          <Button onClick={() => setResetOpen(false)}>取消</Button>
          <Button
            variant="contained"
            color="error"
            onClick={() => {
              setResetOpen(false);
              reset();
            }}
          >
            确认恢复
          </Button>
        </DialogActions>
      </Dialog>
    </>
  );
}
