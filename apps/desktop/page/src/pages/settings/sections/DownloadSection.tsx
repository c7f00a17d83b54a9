import { useState } from "react";
import { Box, Button } from "@mui/material";
import { invoke } from "../../../bridge/bridge";
import { errorLine, toAppError } from "../../../command/appError";
import { NumberRow, SelectRow, SettingRow, SettingsCard, SwitchRow, TextRow } from "../../../settings/controls";
import type { ProviderKind, Strategy } from "../types";
import type { SectionProps } from "./common";

const strategies: { value: Strategy; label: string }[] = [
  { value: "auto", label: "自动（推荐）" },
  { value: "mirrorFirst", label: "镜像优先" },
  { value: "officialFirst", label: "官方优先" },
];

export function DownloadSection({ config, patch }: SectionProps) {
  const { mirror, download } = config;
  const kind = mirror.provider.kind;
  const address = kind === "custom" ? (mirror.provider.value ?? "") : "";
  const addressMissing = kind === "custom" && address.trim() === "";
  const automatic = download.concurrency === 0;
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);

  const test = async () => {
    setResult(null);
    setTesting(true);
    try {
      const r = await invoke<{ source: string; ms: number }>("download_source_test");
      setResult({ ok: true, text: `${r.source} · ${r.ms} ms` });
    } catch (e) {
      setResult({ ok: false, text: errorLine(toAppError(e, "测试连接失败")) });
    } finally {
      setTesting(false);
    }
  };
  const setDownload = (key: keyof typeof download, value: number | boolean) => patch({ download: { [key]: value } });

  return (
    <>
      <SettingsCard title="下载源" description="官方源最快的时候能跑满带宽；BMCLAPI 慢一点，但在某些网络下官方源根本连不上。">
        <SelectRow<ProviderKind>
          title="下载源"
          width={180}
          value={kind}
          options={[
            { value: "bmclapi", label: "BMCLAPI 镜像" },
            { value: "official", label: "Mojang 官方" },
            { value: "custom", label: "自定义镜像" },
          ]}
          onChange={(v) => {
            setResult(null);
            patch({ mirror: { provider: v === "custom" ? { kind: "custom", value: address } : { kind: v } } });
          }}
          description="文件和版本清单都从这里取。换源后缓存会自动失效。"
        />
        {kind === "custom" && (
          <TextRow
            title="自定义镜像地址"
            value={address}
            placeholder="https://mirror.example.com/minecraft"
            onChange={(text) => {
              setResult(null);
              patch({ mirror: { provider: { kind: "custom", value: text.trim() } } });
            }}
            description="填镜像根地址，不带结尾斜杠。必须是完整 http(s) 地址。"
          />
        )}
        <SelectRow
          title="文件下载优先"
          width={180}
          value={mirror.downloadStrategy}
          options={strategies}
          onChange={(v) => {
            setResult(null);
            patch({ mirror: { downloadStrategy: v } });
          }}
          description="下载具体文件时先试谁。镜像挂了会自动回落到另一个，不用手动切。"
        />
        <SelectRow
          title="版本列表优先"
          width={180}
          value={mirror.versionStrategy}
          options={strategies}
          onChange={(v) => {
            setResult(null);
            patch({ mirror: { versionStrategy: v } });
          }}
          description="镜像的版本清单可能慢半拍。急着玩新版本的话选「官方优先」。"
        />
        <SettingRow
          block
          title="测试连接"
          description="真的拉一次版本清单并解析。返回 200 却给了错误页的镜像同样算失败。"
          control={
            <>
              <Button size="small" variant="outlined" disabled={testing || addressMissing} onClick={test} sx={{ flexShrink: 0 }}>
                {testing ? "测试中…" : "测试"}
              </Button>
              {result ? (
                <Box
                  data-testid="source-test-result"
                  sx={{ fontSize: 11.5, wordBreak: "break-all", color: result.ok ? "success.main" : "error.main" }}
                >
                  {result.text}
                </Box>
              ) : (
                addressMissing && <Box sx={{ fontSize: 11.5, color: "text.secondary" }}>先填上面的自定义镜像地址</Box>
              )}
            </>
          }
        />
      </SettingsCard>
      <SettingsCard title="性能" description="默认值都是实测调出来的，不确定就别动。">
        <SwitchRow
          title="自动决定并发数"
          checked={automatic}
          onChange={(on) => setDownload("concurrency", on ? 0 : Math.max(1, download.concurrency))}
          description="官方源扛得住，用 64；镜像高并发会 403，用 16。手动调到 128 不会更快，只会让服务器觉得你在攻击它。"
        />
        <NumberRow
          title="并发下载任务数"
          unit="个"
          min={1}
          max={128}
          disabled={automatic}
          value={download.concurrency}
          onChange={(v) => setDownload("concurrency", v)}
          description="同时下几个文件。注意这是任务数，不是线程数。"
        />
        <NumberRow
          title="速度限制"
          unit="KB/s"
          width={140}
          min={0}
          max={1000000}
          value={download.speedLimitKbps}
          onChange={(v) => setDownload("speedLimitKbps", v)}
          description="填 0 就是不限速。限速对「分片下载」同样生效，是按总带宽算的。"
        />
        <NumberRow
          title="失败重试次数"
          unit="次"
          min={0}
          max={10}
          value={download.retries}
          onChange={(v) => setDownload("retries", v)}
          description="同一个地址失败后再试几次。多试能盖住偶发的连接重置；坏地址只会让你多等一会儿。"
        />
      </SettingsCard>
      <SettingsCard title="连接（高级）" description="一个文件内部开几条连接抢着下。BMCLAPI 不支持分片，选它的时候这里会被强制关掉。">
        <SwitchRow
          title="单文件多连接"
          checked={download.splitEnabled}
          onChange={(v) => setDownload("splitEnabled", v)}
          description="大文件下载提速主要靠它。16 条是实测最优：32 条会被服务器拒掉一部分请求。"
        />
        <NumberRow
          title="单文件连接数"
          unit="条"
          min={2}
          max={64}
          disabled={!download.splitEnabled}
          value={download.splitConnections}
          onChange={(v) => setDownload("splitConnections", v)}
        />
        <NumberRow
          title="全局连接上限"
          unit="条"
          min={2}
          max={128}
          disabled={!download.splitEnabled}
          value={download.splitTotalConnections}
          onChange={(v) => setDownload("splitTotalConnections", v)}
          description="所有文件加起来的天花板。默认 32 = 两个大文件同时全速。"
        />
      </SettingsCard>
    </>
  );
}
