import { SelectRow, SettingsCard, SwitchRow } from "../../../settings/controls";
import type { SectionProps } from "./common";

export function UiSection({ config, patch }: SectionProps) {
  const ui = config.ui;
  return (
    <>
      <SettingsCard title="启动行为" description="下次打开启动器时生效。">
        <SelectRow
          title="启动时打开"
          value={ui.startPage}
          onChange={(v) => patch({ ui: { startPage: v } })}
          options={[
            { value: "last", label: "记住上次的页面" },
            { value: "launch", label: "启动页" },
            { value: "download", label: "下载页" },
            { value: "setting", label: "设置页" },
          ]}
          description="默认记住你上次停在哪，也可以钉死在某一页。"
        />
        <SwitchRow
          title="记住窗口大小与位置"
          checked={ui.rememberWindow}
          onChange={(v) => patch({ ui: { rememberWindow: v } })}
          description="关掉之后每次都用配置里的默认尺寸（1180×760），居中显示。下次启动生效。"
        />
      </SettingsCard>
      <SettingsCard title="窗口" description="关掉窗口之后想怎样。">
        <SelectRow
          title="关闭窗口时"
          width={150}
          value={ui.closeAction}
          onChange={(v) => patch({ ui: { closeAction: v } })}
          options={[
            { value: "background", label: "后台运行" },
            { value: "quit", label: "直接退出" },
          ]}
          description="后台运行会缩到屏幕右下角，游戏和下载都继续跑，点一下图标就能回来。改完立即生效。"
        />
      </SettingsCard>
    </>
  );
}
