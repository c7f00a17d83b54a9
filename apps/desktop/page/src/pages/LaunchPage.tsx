import { useCallback } from "react";
import { Paper } from "@mui/material";
import { invoke } from "../bridge/bridge";
import { Placeholder, useProbe } from "./Placeholder";

export function LaunchPage() {
  const run = useCallback(() => invoke<unknown[]>("installed_versions"), []);
  const probe = useProbe(run, "读取已安装版本失败");
  return (
    <Placeholder
      title="启动"
      note="版本列表、账号和启动按钮很快会出现在这里。"
      probe={probe}
      render={(list) => (
        <Paper variant="outlined" sx={{ p: 2, fontSize: 13 }}>
          已安装 {Array.isArray(list) ? list.length : 0} 个版本
        </Paper>
      )}
    />
  );
}
