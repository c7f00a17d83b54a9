import { Box, Button, Chip } from "@mui/material";
import { launchButtonStyle } from "../../../providers/launch";
import { useUpdateActions, useUpdateView, type UpdateStatus } from "../../../providers/update";
import { alpha } from "../../../theme/colour";
import { SelectRow, SettingRow, SettingsCard, SwitchRow } from "../../../settings/controls";
import type { SectionProps } from "./common";

export function updateBusy(view: UpdateStatus | null): boolean {
  const phase = view?.phase ?? "idle";
  return phase === "checking" || phase === "downloading" || phase === "verifying";
}

/** The small chip of the self-update state; nothing for phases without one. */
export function UpdateStatusChip({ view }: { view: UpdateStatus | null }) {
  const base = { height: 22, fontSize: 11 };
  if (!view) return <Chip size="small" label="还没检查" sx={base} />;
  switch (view.phase) {
    case "available":
      return <Chip size="small" color="primary" label={`有新版本 ${view.latestVersion ?? ""}`} sx={base} />;
    case "upToDate":
      return <Chip size="small" label="已是最新" sx={base} />;
    case "downloading":
      return <Chip size="small" label={`下载中 ${Math.round(view.fraction * 100)}%`} sx={base} />;
    case "ready":
      return <Chip size="small" color="primary" label="等待重启" sx={base} />;
    case "failed":
      return (
        <Chip
          size="small"
          label={view.error?.title ?? "更新失败"}
          sx={(t) => ({ ...base, color: t.palette.error.main, backgroundColor: alpha(t.palette.error.main, 0.1) })}
        />
      );
    default:
      return null;
  }
}

export function UpdateSection({ config, patch }: SectionProps) {
  const { view } = useUpdateView();
  const actions = useUpdateActions();
  const phase = view?.phase ?? "idle";
  const current = view?.currentVersion ?? "0.1.0";
  const busy = updateBusy(view);
  const description =
    phase === "failed"
      ? (view?.error?.message ?? "上一次更新没有成功")
      : view?.forced
        ? "这个版本必须更新后才能继续使用"
        : "便携版，整个文件夹拷走就能用。";
  const changelog = view?.changelog ?? [];
  return (
    <>
      <SettingsCard title="版本" description="更新只替换 KVR.exe，data/ 里的存档、账号、模组都不动。">
        <SettingRow
          title={`Kavrel ${current}`}
          description={description}
          control={
            <>
              {phase !== "checking" && <UpdateStatusChip view={view} />}
              <Button variant="outlined" disabled={busy} onClick={() => void actions.check(false)} sx={launchButtonStyle}>
                检查更新
              </Button>
            </>
          }
        />
        {(phase === "available" || phase === "ready") && (
          <SettingRow
            title={phase === "ready" ? "更新包已下载完成" : `可更新到 ${view?.latestVersion ?? ""}`}
            description={
              phase === "ready" ? "重启启动器即可完成替换；替换期间会有一个小窗口提示进度。" : "打开更新窗口查看这次改了什么。"
            }
            control={
              <Button variant="contained" onClick={() => actions.openDialog()} sx={launchButtonStyle}>
                {phase === "ready" ? "查看" : "查看更新"}
              </Button>
            }
          />
        )}
      </SettingsCard>
      {phase === "available" && changelog.length > 0 && (
        <SettingsCard title={`${view?.latestVersion ?? ""} 更新内容`}>
          <Box sx={{ px: "16px", pb: "12px", display: "flex", flexDirection: "column", gap: "6px" }}>
            {changelog.map((line, i) => (
              <Box key={i} sx={{ display: "flex", alignItems: "baseline", gap: "8px", fontSize: 12, color: "text.secondary", lineHeight: 1.75 }}>
                <Box sx={{ width: 5, height: 5, borderRadius: "50%", backgroundColor: "primary.main", flexShrink: 0, transform: "translateY(-2px)" }} />
                {line}
              </Box>
            ))}
          </Box>
        </SettingsCard>
      )}
      <SettingsCard title="更新设置">
        <SwitchRow
          title="启动时检查更新"
          checked={config.update.autoCheck}
          onChange={(v) => patch({ update: { autoCheck: v } })}
          description="每次打开向云端取一次版本信息。发现了会提示，但不会自己装。"
        />
        <SelectRow
          title="更新频道"
          width={190}
          value={config.update.channel}
          onChange={(v) => patch({ update: { channel: v } })}
          options={[
            { value: "stable", label: "稳定版" },
            { value: "preview", label: "预览版（含测试版）" },
          ]}
          description="稳定版只在正式版本发布时提示；预览版会提前收到测试版。"
        />
      </SettingsCard>
    </>
  );
}
