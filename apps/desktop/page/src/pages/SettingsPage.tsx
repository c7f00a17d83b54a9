import { useCallback } from "react";
import { invoke } from "../bridge/bridge";
import { SettingsCard, ValueRow } from "../settings/controls";
import { Placeholder, useProbe } from "./Placeholder";

interface AppInfo {
  name: string;
  version: string;
  targetOs: string;
  targetArch: string;
}

export default function SettingsPage() {
  const run = useCallback(() => invoke<AppInfo>("app_info"), []);
  const probe = useProbe(run, "读取程序信息失败");
  return (
    <Placeholder
      title="设置"
      note="设置页还在开发中：启动、界面、外观、下载、Java 和更新的设置会在这里出现。"
      probe={probe}
      render={(info) => (
        <SettingsCard title="关于" description="程序本体报告的信息">
          <ValueRow title="名称" value={info.name} />
          <ValueRow title="版本" value={info.version} />
          <ValueRow title="平台" value={`${info.targetOs} / ${info.targetArch}`} />
        </SettingsCard>
      )}
    />
  );
}
