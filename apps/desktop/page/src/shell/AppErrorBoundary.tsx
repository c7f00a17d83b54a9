import { Component, type ErrorInfo, type ReactNode } from "react";
import { Button } from "@mui/material";
import { ErrorView } from "../command/ErrorView";

export class AppErrorBoundary extends Component<{ children?: ReactNode }, { error: unknown }> {
  state: { error: unknown } = { error: null };

  static getDerivedStateFromError(error: unknown) {
    return { error: error ?? new Error("未知错误") };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("界面渲染异常", error, info.componentStack);
  }

  render() {
    if (this.state.error === null) return this.props.children;
    const e = this.state.error;
    const message = e instanceof Error ? e.message : String(e);
    return (
      <ErrorView
        variant="page"
        title="页面出错了"
        message={message}
        sx={{ minHeight: "100vh" }}
        action={
          <Button size="small" variant="contained" onClick={() => window.location.reload()}>
            重新加载
          </Button>
        }
      />
    );
  }
}
