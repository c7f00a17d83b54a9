import { useCallback } from "react";
import { Paper } from "@mui/material";
import { cachedCommand } from "../command/cache";
import { Placeholder, useProbe } from "./Placeholder";

interface VersionListView {
  releaseCount: number;
  snapshotCount: number;
}

export default function DownloadPage() {
  const run = useCallback((force: boolean) => cachedCommand<VersionListView>("version_list", {}, { force }), []);
  const probe = useProbe(run, "读取版本列表失败");
  return (
    <Placeholder
      title="下载"
      note="游戏版本、加载器和 Mod 的安装很快会出现在这里。"
      probe={probe}
      render={(v) => (
        <Paper variant="outlined" sx={{ p: 2, fontSize: 13 }}>
          正式版 {v?.releaseCount ?? 0} 个，预览版 {v?.snapshotCount ?? 0} 个
        </Paper>
      )}
    />
  );
}
