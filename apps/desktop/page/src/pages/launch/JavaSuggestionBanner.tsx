import { Box, Button } from "@mui/material";
import { ErrorView } from "../../command/ErrorView";
import { TaskSummary, type TaskProgress } from "../../widgets/TaskSummary";
import type { JavaComponentView } from "./types";

export function JavaSuggestionBanner({
  suggestion,
  task,
  onDownload,
  onCancel,
}: {
  suggestion: JavaComponentView;
  task: TaskProgress | undefined;
  onDownload: () => void;
  onCancel: (taskId: string) => void;
}) {
  const running = task?.phase === "running";
  const action = running ? (
    <Button size="small" variant="outlined" onClick={() => onCancel(task.taskId)}>
      取消
    </Button>
  ) : (
    <Button size="small" variant="contained" onClick={onDownload}>
      {task?.phase === "failed" ? "重试下载" : "下载"}
    </Button>
  );
  return (
    <ErrorView
      severity="warning"
      title={`这个版本需要 ${suggestion.label}`}
      message="启动时会自动下载，这里也可以手动重试。"
      action={action}
    >
      {task && (
        <Box sx={{ mt: 1 }}>
          <TaskSummary task={task} />
        </Box>
      )}
    </ErrorView>
  );
}
