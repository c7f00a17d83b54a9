import { useEffect, useState } from "react";
import { Box } from "@mui/material";
import { invoke } from "../../../bridge/bridge";
import { NumberField, SelectRow, SettingRow, SettingsCard, SliderRow, SwitchRow, TextRow } from "../../../settings/controls";
import { formatGb } from "../../../widgets/format";
import type { LaunchConfig } from "../types";
import type { SectionProps } from "./common";

export const globalGameLanguages = [
  { value: "zh_cn", label: "简体中文" },
  { value: "zh_tw", label: "繁體中文" },
  { value: "en_us", label: "English (US)" },
  { value: "ja_jp", label: "日本語" },
  { value: "ko_kr", label: "한국어" },
];

/** The automatic memory size, unknown (null) until "memory_auto" answers; failures leave it unknown. */
export function useAutoMemory(): number | null {
  const [autoMb, setAutoMb] = useState<number | null>(null);
  useEffect(() => {
    let alive = true;
    invoke<{ totalMb: number; autoMb: number }>("memory_auto").then(
      (r) => alive && typeof r?.autoMb === "number" && setAutoMb(r.autoMb),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);
  return autoMb;
}

export function LaunchSection({ config, patch }: SectionProps) {
  const l = config.launch;
  const set = <K extends keyof LaunchConfig>(key: K, value: LaunchConfig[K]) => patch({ launch: { [key]: value } });
  const autoMb = useAutoMemory();
  return (
    <>
      <SettingsCard title="运行环境" description="这些值对所有版本生效。单个版本想不一样，去启动页的版本详情里改。">
        <SelectRow
          title="默认版本隔离"
          width={200}
          value={l.isolation}
          onChange={(v) => set("isolation", v)}
          options={[
            { value: "all", label: "全部版本（推荐）" },
            { value: "nonReleaseOrModable", label: "非正式版或模组版" },
            { value: "nonRelease", label: "仅非正式版" },
            { value: "modable", label: "仅模组版本" },
            { value: "off", label: "关闭隔离" },
          ]}
          description="开隔离 = 每个版本各用一份存档和 mods。关掉以后，你装的 200 个 mod 会和原版存档住同一间屋子——出事别怪我没提醒。"
        />
        <SelectRow
          title="内存分配"
          width={120}
          value={l.memoryMode}
          onChange={(v) => set("memoryMode", v)}
          options={[
            { value: "auto", label: "自动" },
            { value: "custom", label: "手动" },
          ]}
          description={
            l.memoryMode === "auto"
              ? "按总物理内存的四分之一估算，最高 8GB。"
              : "不是越多越好。你给它 32G，它也只是花更长时间把 32G 用满，然后 OOM。"
          }
        />
        {l.memoryMode === "auto" ? (
          <SettingRow
            title="预计分配"
            description="按物理内存自动计算，启动时使用这个值。"
            control={
              <Box sx={{ fontSize: 13, color: "text.secondary", fontVariantNumeric: "tabular-nums" }}>
                {autoMb === null ? "自动" : formatGb(autoMb)}
              </Box>
            }
          />
        ) : (
          <SliderRow
            title="手动分配"
            value={l.memoryMb}
            min={512}
            max={32768}
            step={512}
            format={formatGb}
            onChange={(v) => set("memoryMb", v)}
            description="不是越多越好。按这个版本的实际需要调，不够再改。"
          />
        )}
        <SettingRow
          title="游戏窗口大小"
          description="854×480 是 2011 年的审美。全屏启动时这里不起作用。"
          control={
            <>
              <NumberField label="窗口宽度" width={96} min={200} max={7680} value={l.windowWidth} onChange={(v) => set("windowWidth", v)} />
              <Box sx={{ fontSize: 12, color: "text.secondary" }}>×</Box>
              <NumberField label="窗口高度" width={96} min={200} max={4320} value={l.windowHeight} onChange={(v) => set("windowHeight", v)} />
            </>
          }
        />
        <SwitchRow
          title="全屏启动"
          checked={l.fullscreen}
          onChange={(v) => set("fullscreen", v)}
          description="进游戏直接铺满屏幕。笔记本上想切出来会稍微麻烦一点。"
        />
        <SelectRow
          title="游戏语言"
          width={160}
          value={l.language}
          options={globalGameLanguages}
          onChange={(v) => set("language", v)}
          description="只在第一次进游戏时写进去。你自己在游戏里改过语言，这里就不插手了。"
        />
        <SwitchRow
          title="使用高性能显卡"
          checked={l.highPerfGpu}
          onChange={(v) => set("highPerfGpu", v)}
          description="笔记本双显卡必开：启动时把 java.exe 和启动器都标成「使用高性能显卡」。改的是 Windows 的显卡首选项，不是 JVM 参数；其它系统上不起作用。"
        />
      </SettingsCard>
      <SettingsCard title="命令行" description="留空就是不加。参数按空格拆分，带空格的值请用引号包起来。">
        <TextRow
          title="JVM 参数"
          multiline
          rows={2}
          value={l.extraJvmArgs}
          placeholder="-XX:+UseG1GC"
          onChange={(v) => set("extraJvmArgs", v)}
          description="空格分隔。写错了启动器拦不住你，Java 会用它自己的方式告诉你哪里不对。"
        />
        <TextRow
          title="游戏参数"
          multiline
          rows={2}
          value={l.extraGameArgs}
          placeholder="--demo"
          onChange={(v) => set("extraGameArgs", v)}
          description="追加到游戏主类后面。一般用不到，除非你在玩别人的整合包文档。"
        />
      </SettingsCard>
      <SettingsCard title="启动流程" description="启动前命令跑在游戏之前，工作目录是游戏目录。失败只会记日志，不会挡住启动。">
        <TextRow
          title="启动前执行命令"
          value={l.preLaunchCommand}
          placeholder="例如：start ./tools/launcher-helper.exe"
          onChange={(v) => set("preLaunchCommand", v)}
          description="交给系统执行（Windows 走 cmd /C），所以重定向、&& 都能写。"
        />
        <SwitchRow
          title="等命令执行完再启动"
          checked={l.waitCommand}
          disabled={l.preLaunchCommand.trim() === ""}
          onChange={(v) => set("waitCommand", v)}
          description="关掉就是「甩出去不管」，适合启个后台程序；开着的话命令不结束就不会启动游戏。"
        />
        <SelectRow
          title="进程优先级"
          width={160}
          value={l.priority}
          onChange={(v) => set("priority", v)}
          options={[
            { value: "low", label: "低" },
            { value: "normal", label: "普通（默认）" },
            { value: "high", label: "高" },
          ]}
          description="游戏跑起来之后设置。「高」能让游戏多抢一点 CPU，代价是切出去时偶尔卡一下。只有 Windows 生效。"
        />
      </SettingsCard>
      <Box sx={{ fontSize: 11.5, color: "text.secondary", px: "8px" }}>
        某个版本想单独分配内存、换个 Java？去启动页选中那个版本，在详情卡里改。
      </Box>
    </>
  );
}
