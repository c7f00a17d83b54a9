// The settings of one installed version: its description, its own launch values over the global
// ones, its isolation and folders, and what its game folder holds.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { Box, Button, Switch, TextField, ToggleButton, ToggleButtonGroup } from "@mui/material";
import FolderRoundedIcon from "@mui/icons-material/FolderRounded";
import FolderOpenRoundedIcon from "@mui/icons-material/FolderOpenRounded";
import SaveRoundedIcon from "@mui/icons-material/SaveRounded";
import ExtensionRoundedIcon from "@mui/icons-material/ExtensionRounded";
import PaletteRoundedIcon from "@mui/icons-material/PaletteRounded";
import DescriptionRoundedIcon from "@mui/icons-material/DescriptionRounded";
import { invoke } from "../../../bridge/bridge";
import { toAppError } from "../../../command/appError";
import { animateEnter } from "../../../page/animations";
import { PageTransition } from "../../../page/PageTransition";
import { useToast } from "../../../page/toast";
import { ActionRow, NumberField, SettingsCard, TextRow, ValueRow } from "../../../settings/controls";
import { DelayedLoading } from "../../../widgets/DelayedLoading";
import { formatBytes, formatGb, formatLastPlayed } from "../../../widgets/format";
import { visibleVersionFolders, type VersionFolderKind } from "../../../widgets/versionFolders";
import { useAutoMemory } from "../sections/LaunchSection";
import { SectionColumn, SideList, type SideItem } from "../SideList";
import { ArgumentsField, MemoryEditor, OverrideRow, RowTexts, SmallSelect, useCommittedText } from "./OverrideRows";
import type { InstalledVersion, IsolationView, LaunchValues, VersionSettingsView, VersionStats } from "./types";

export type VersionSettingsTab = "info" | "launch" | "isolation" | "data";

export const versionSettingsTabs: readonly SideItem<VersionSettingsTab>[] = [
  { key: "info", label: "说明" },
  { key: "launch", label: "启动" },
  { key: "isolation", label: "隔离与目录" },
  { key: "data", label: "数据" },
];

export const perVersionGameLanguages = [
  { value: "zh_cn", label: "简体中文" },
  { value: "zh_tw", label: "繁體中文" },
  { value: "en_us", label: "English (US)" },
  { value: "ja_jp", label: "日本語" },
  { value: "ru_ru", label: "Русский" },
];

/** The nested page's title, as the launch page shows it in the title bar. */
export const versionSettingsTitle = (id: string) => `版本设置 · ${id}`;

const folderIcons: Record<VersionFolderKind["icon"], ReactNode> = {
  folder: <FolderRoundedIcon />,
  folderOpen: <FolderOpenRoundedIcon />,
  save: <SaveRoundedIcon />,
  extension: <ExtensionRoundedIcon />,
  palette: <PaletteRoundedIcon />,
  description: <DescriptionRoundedIcon />,
};

export interface VersionSettingsProps {
  version: InstalledVersion;
  isolation: IsolationView | null;
  onChanged: () => void;
  onIsolationChanged: (view: IsolationView) => void;
}

export function VersionSettingsPage({ version, isolation, onChanged, onIsolationChanged }: VersionSettingsProps) {
  const toast = useToast();
  const id = version.id;
  const [tab, setTab] = useState<VersionSettingsTab>("info");
  const [view, setView] = useState<VersionSettingsView | null>(null);
  const [stats, setStats] = useState<VersionStats | null>(null);
  // Replies for another version, or after the view closed, are dropped.
  const current = useRef<string | null>(id);
  useEffect(() => {
    current.current = id;
    return () => {
      current.current = null;
    };
  }, [id]);
  const forThis = useCallback(<T,>(fn: (v: T) => void) => (v: T) => current.current === id && fn(v), [id]);
  const fail = useCallback((e: unknown, title: string) => toast(toAppError(e, title).message, "error"), [toast]);

  useEffect(() => {
    setView(null);
    setStats(null);
    setTab("info");
    invoke<VersionSettingsView>("version_settings_get", { versionId: id }).then(forThis(setView), (e) => {
      if (current.current === id) fail(e, "读取版本设置失败");
    });
    invoke<VersionStats>("version_stats", { versionId: id }).then(forThis(setStats), () => {});
  }, [id, forThis, fail]);

  const patch = (piece: Partial<LaunchValues>) => {
    setView((v) => (v ? { ...v, overrides: { ...v.overrides, ...piece } } : v));
    invoke<VersionSettingsView>("version_settings_patch", { versionId: id, patch: piece }).then(forThis(setView), (e) => {
      if (current.current !== id) return;
      fail(e, "保存版本设置失败");
      invoke<VersionSettingsView>("version_settings_get", { versionId: id }).then(forThis(setView), () => {});
    });
  };

  const content = useRef<HTMLDivElement>(null);
  const enteredFor = useRef<string | null>(null);
  useEffect(() => {
    if (!view || enteredFor.current === id || !content.current) return;
    enteredFor.current = id;
    return animateEnter(content.current);
  }, [view, id]);

  const renderTab = (key: VersionSettingsTab) => {
    if (!view) return null;
    switch (key) {
      case "info":
        return <InfoTab version={version} onChanged={onChanged} fail={fail} />;
      case "launch":
        return <LaunchTab view={view} patch={patch} />;
      case "isolation":
        return <IsolationTab version={version} isolation={isolation} onIsolationChanged={onIsolationChanged} fail={fail} />;
      case "data":
        return <DataTab id={id} stats={stats} setStats={forThis(setStats)} fail={fail} />;
    }
  };

  return (
    <Box data-testid="version-settings" sx={{ flex: 1, display: "flex", minHeight: 0 }}>
      <SideList label="版本设置" items={versionSettingsTabs} current={tab} onChange={setTab} />
      <Box ref={content} sx={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column", p: "16px", minHeight: 0 }}>
        <DelayedLoading loading={!view}>
          {view && <PageTransition pageKey={tab} initial={false} render={(k) => <SectionColumn>{renderTab(k)}</SectionColumn>} />}
        </DelayedLoading>
      </Box>
    </Box>
  );
}

type Fail = (e: unknown, title: string) => void;

function InfoTab({ version, onChanged, fail }: { version: InstalledVersion; onChanged: () => void; fail: Fail }) {
  return (
    <>
      <SettingsCard title="说明" description="给自己留一句话，写在这里比记在脑子里靠谱。">
        <TextRow
          title="版本说明"
          multiline
          rows={3}
          value={version.description ?? ""}
          placeholder="比如：家里那个 1.20.1 生存档，装了 200 个 mod"
          onChange={(description) =>
            invoke("version_set_description", { versionId: version.id, description }).then(onChanged, (e) => fail(e, "保存说明失败"))
          }
        />
      </SettingsCard>
      {!version.valid && (
        <SettingsCard tone="danger" title="这个版本有问题">
          <Box sx={{ fontSize: 12.5, lineHeight: 1.7, px: "16px", py: "10px" }}>
            {version.error || "版本描述文件读不出来，先回下载页对它点「校验并修复」。"}
          </Box>
        </SettingsCard>
      )}
    </>
  );
}

const nonBlank = (s: string | null | undefined) => typeof s === "string" && s.trim() !== "";

function LaunchTab({ view, patch }: { view: VersionSettingsView; patch: (p: Partial<LaunchValues>) => void }) {
  const autoMb = useAutoMemory();
  const G = view.global;
  const O = view.overrides;
  const own = "只对这个版本生效";
  const A = autoMb === null ? "自动" : `自动（${formatGb(autoMb)}）`;
  const Gl = G.memoryMode === "auto" ? A : `手动（${formatGb(G.memoryMb)}）`;
  const memoryMode = O.memoryMode ?? "follow";
  const languageName = (code: string) => perVersionGameLanguages.find((l) => l.value === code)?.label ?? code;
  const windowOn = O.windowWidth !== null || O.windowHeight !== null;

  return (
    <>
      <SettingsCard title="启动" description="只改这个版本。开关关掉就跟全局设置走，设置页改了它也跟着变。">
        <Box className="kvr-setting-row" sx={{ px: "16px", py: "10px" }}>
          <Box sx={{ display: "flex", alignItems: "center", gap: "16px" }}>
            <RowTexts
              title="内存分配"
              note={memoryMode === "follow" ? `跟随全局：${Gl}` : memoryMode === "auto" ? `${own}：${A}` : own}
            />
            <SmallSelect
              label="内存分配"
              width={140}
              value={memoryMode}
              options={[
                { value: "follow", label: "跟随全局" },
                { value: "auto", label: "自动" },
                { value: "custom", label: "手动" },
              ]}
              onChange={(m) =>
                patch(
                  m === "follow"
                    ? { memoryMode: null, memoryMb: null }
                    : m === "auto"
                      ? { memoryMode: "auto", memoryMb: null }
                      : { memoryMode: "custom", memoryMb: O.memoryMb ?? G.memoryMb },
                )
              }
            />
          </Box>
          {memoryMode === "custom" && (
            <Box sx={{ pt: "10px" }}>
              <MemoryEditor value={O.memoryMb ?? G.memoryMb} onChange={(mb) => patch({ memoryMode: "custom", memoryMb: mb })} />
            </Box>
          )}
        </Box>
        <OverrideRow
          title="JVM 参数"
          placement="below"
          note={nonBlank(G.jvmArgs) ? `跟随全局：${G.jvmArgs}` : "跟随全局：没有额外参数"}
          on={O.jvmArgs !== null}
          onToggle={(on) => patch({ jvmArgs: on ? G.jvmArgs : null })}
          editor={
            <ArgumentsField
              label="JVM 参数"
              placeholder="-XX:+UseG1GC"
              note="整份替换全局那一条，不会拼在一起。留空就是「这个版本不要额外参数」。"
              value={O.jvmArgs ?? ""}
              onCommit={(text) => patch({ jvmArgs: text })}
            />
          }
        />
        <OverrideRow
          title="游戏参数"
          placement="below"
          note={nonBlank(G.gameArgs) ? `跟随全局：${G.gameArgs}` : "跟随全局：没有额外参数"}
          on={O.gameArgs !== null}
          onToggle={(on) => patch({ gameArgs: on ? G.gameArgs : null })}
          editor={
            <ArgumentsField label="游戏参数" placeholder="--demo" value={O.gameArgs ?? ""} onCommit={(text) => patch({ gameArgs: text })} />
          }
        />
        <OverrideRow
          title="窗口大小"
          placement="beside"
          note={O.windowWidth === null ? `跟随全局：${G.windowWidth} × ${G.windowHeight}` : own}
          on={windowOn}
          onToggle={(on) =>
            patch(on ? { windowWidth: G.windowWidth, windowHeight: G.windowHeight } : { windowWidth: null, windowHeight: null })
          }
          editor={
            <>
              <NumberBox label="窗口宽度" value={O.windowWidth ?? G.windowWidth} onChange={(v) => patch({ windowWidth: v })} />
              <Box sx={{ fontSize: 12, color: "text.secondary" }}>×</Box>
              <NumberBox label="窗口高度" value={O.windowHeight ?? G.windowHeight} onChange={(v) => patch({ windowHeight: v })} />
            </>
          }
        />
        <Box className="kvr-setting-row" sx={{ px: "16px", py: "10px", display: "flex", alignItems: "center", gap: "16px" }}>
          <RowTexts title="全屏启动" note={O.fullscreen === null ? `跟随全局：${G.fullscreen ? "全屏" : "窗口"}` : own} />
          <SmallSelect
            label="全屏启动"
            width={190}
            value={O.fullscreen === null ? "follow" : O.fullscreen ? "on" : "off"}
            options={[
              { value: "follow", label: `跟随全局（${G.fullscreen ? "全屏" : "窗口"}）` },
              { value: "on", label: "全屏" },
              { value: "off", label: "窗口" },
            ]}
            onChange={(v) => patch({ fullscreen: v === "follow" ? null : v === "on" })}
          />
        </Box>
        <OverrideRow
          title="游戏语言"
          placement="beside"
          note={O.language === null ? `跟随全局：${languageName(G.language)}` : own}
          on={O.language !== null}
          onToggle={(on) => patch({ language: on ? G.language : null })}
          editor={
            <SmallSelect
              label="游戏语言"
              width={190}
              value={O.language ?? G.language}
              options={perVersionGameLanguages}
              onChange={(code) => patch({ language: code })}
            />
          }
        />
        <OverrideRow
          title="启动前命令"
          placement="below"
          note={nonBlank(G.preLaunchCommand) ? `跟随全局：${G.preLaunchCommand}` : "跟随全局：不执行"}
          on={O.preLaunchCommand !== null}
          onToggle={(on) => patch({ preLaunchCommand: on ? G.preLaunchCommand : null })}
          editor={
            <>
              <ArgumentsField
                label="启动前命令"
                placeholder="cmd /C echo hello"
                note="工作目录是游戏目录；失败只记日志，不会拦住启动。"
                value={O.preLaunchCommand ?? ""}
                onCommit={(text) => patch({ preLaunchCommand: text })}
              />
              <Box sx={{ mt: "8px", display: "flex", alignItems: "center", gap: "6px" }}>
                <Switch
                  size="small"
                  checked={O.waitCommand ?? G.waitCommand}
                  onChange={(e) => patch({ waitCommand: e.target.checked })}
                  slotProps={{ input: { "aria-label": "等待命令完成" } }}
                />
                <Box sx={{ fontSize: 12, color: "text.secondary" }}>等命令执行完再启动游戏</Box>
              </Box>
            </>
          }
        />
      </SettingsCard>
      <SettingsCard title="Java" description="有的版本就认某个 Java。定死之后哪怕全局换了 Java，它也不跟着动。">
        <JavaPathField view={view} onCommit={(text) => patch({ javaPath: text })} />
      </SettingsCard>
    </>
  );
}

// The window boxes of a version: 160..16384, 100 px wide.
function NumberBox({ label, value, onChange }: { label: string; value: number; onChange: (v: number) => void }) {
  return <NumberField label={label} width={100} min={160} max={16384} value={value} onChange={onChange} />;
}

function JavaPathField({ view, onCommit }: { view: VersionSettingsView; onCommit: (text: string) => void }) {
  const shown = view.overrides.javaPath ?? view.global.javaPath ?? "";
  const { boxProps } = useCommittedText(shown, onCommit);
  return (
    <Box className="kvr-setting-row" sx={{ px: "16px", py: "10px" }}>
      <TextField
        fullWidth
        size="small"
        label="Java 可执行文件"
        placeholder="留空则自动挑选，例如 C:/Program Files/Java/jdk-17/bin/javaw.exe"
        helperText={
          view.global.javaPath ? `留空则跟随全局：${view.global.javaPath}` : "留空则按版本要求自动挑选。填了就用它，哪怕版本对不上。"
        }
        {...boxProps}
        onKeyDown={(e) => e.key === "Enter" && (e.target as HTMLInputElement).blur()}
      />
    </Box>
  );
}

function IsolationTab({
  version,
  isolation,
  onIsolationChanged,
  fail,
}: {
  version: InstalledVersion;
  isolation: IsolationView | null;
  onIsolationChanged: (view: IsolationView) => void;
  fail: Fail;
}) {
  const selected = isolation && isolation.source === "user" ? (isolation.enabled ? "on" : "off") : "follow";
  const choose = (next: "follow" | "on" | "off" | null) => {
    if (!next || next === selected) return;
    const isolate = next === "follow" ? null : next === "on";
    invoke<IsolationView>("version_set_isolation", { versionId: version.id, isolate }).then(onIsolationChanged, (e) =>
      fail(e, "设置版本隔离失败"),
    );
  };
  const openFolder = (folder: string) =>
    invoke("version_open_folder", { versionId: version.id, folder }).catch((e) => fail(e, "打开文件夹失败"));
  const folders = visibleVersionFolders(version, isolation?.enabled === true);
  return (
    <>
      <SettingsCard
        title="版本隔离"
        description={
          isolation ? `当前：${isolation.enabled ? "已隔离" : "未隔离"}${isolation.sourceLabel ? ` · ${isolation.sourceLabel}` : ""}` : "读取中"
        }
      >
        <Box sx={{ px: "16px", py: "10px" }}>
          <ToggleButtonGroup exclusive size="small" value={selected} onChange={(_, v) => choose(v)} aria-label="版本隔离">
            {[
              ["follow", "跟随全局"],
              ["on", "隔离"],
              ["off", "不隔离"],
            ].map(([value, label]) => (
              <ToggleButton key={value} value={value} sx={{ fontSize: 12.5, px: "16px" }}>
                {label}
              </ToggleButton>
            ))}
          </ToggleButtonGroup>
          <Box sx={{ fontSize: 11.5, color: "text.secondary", mt: "8px" }}>
            隔离之后存档、mods、配置都住在版本目录里，删版本它们是跟着走的； 全局策略现在是「{isolation?.policyLabel ?? "读取中"}」。
          </Box>
        </Box>
        <ValueRow title="游戏目录" description={isolation?.gameDir} value={isolation?.gameDirLabel ?? "读取中"} />
      </SettingsCard>
      <SettingsCard title="文件夹" description="装完 mod 想看看放哪了，从这里进最省事。">
        <Box sx={{ display: "grid", gridTemplateColumns: "1fr 1fr", gap: "6px", p: "12px" }}>
          {folders.map((f) => (
            <Button
              key={f.key}
              size="small"
              variant="outlined"
              startIcon={folderIcons[f.icon]}
              disabled={f.key !== "version" && !version.valid}
              onClick={() => openFolder(f.key)}
              sx={{ height: 38, justifyContent: "flex-start", fontSize: 13, "& svg": { fontSize: 16 } }}
            >
              {f.label}
            </Button>
          ))}
        </Box>
      </SettingsCard>
    </>
  );
}

function DataTab({
  id,
  stats,
  setStats,
  fail,
}: {
  id: string;
  stats: VersionStats | null;
  setStats: (s: VersionStats) => void;
  fail: Fail;
}) {
  const v = (fn: (s: VersionStats) => string) => (stats ? fn(stats) : "统计中");
  return (
    <>
      <SettingsCard title="占用与内容" description="统计的是游戏目录里的东西，不是共享的库和资源。">
        <ValueRow title="占用空间" value={v((s) => formatBytes(s.sizeBytes))} />
        <ValueRow title="Mod" value={v((s) => `${s.mods} 个`)} />
        <ValueRow title="存档" value={v((s) => `${s.saves} 个世界`)} />
        <ValueRow title="截图" value={v((s) => `${s.screenshots} 张`)} />
        <ValueRow title="资源包 / 材质包" value={v((s) => `${s.resourcepacks} 个`)} />
        <ValueRow title="上次启动" value={v((s) => (s.lastPlayedMs ? formatLastPlayed(s.lastPlayedMs) : "还没启动过"))} />
        <ActionRow
          title="重新统计"
          description="刚下了几个 mod、删了几个存档，点一下重新算。"
          controls={
            <Button
              size="small"
              variant="outlined"
              onClick={() => invoke<VersionStats>("version_stats", { versionId: id }).then(setStats, (e) => fail(e, "统计版本占用失败"))}
            >
              重新统计
            </Button>
          }
        />
      </SettingsCard>
      {stats && <Box sx={{ fontSize: 11.5, color: "text.secondary", wordBreak: "break-all", px: "8px" }}>统计范围：{stats.gameDir}</Box>}
    </>
  );
}
