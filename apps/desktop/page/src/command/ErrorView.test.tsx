import { describe, expect, it, vi } from "vitest";
import { screen } from "@testing-library/react";
import { renderThemed } from "../test/render";
import { ErrorView } from "./ErrorView";
import { toAppError } from "./appError";

const err = (retryable: boolean, hint?: string) => ({ code: "network", title: "下载失败", message: "连接超时", retryable, hint });

describe("ErrorView", () => {
  it.each([
    ["retryable error", err(true), true],
    ["non-retryable error", err(false), false],
    ["no error object", undefined, true],
    ["bridge text through toAppError", toAppError("Command x not found", "加载失败"), true],
  ])("retry button with %s: %s", (_, error, shown) => {
    for (const variant of ["banner", "inline", "page"] as const) {
      const { unmount } = renderThemed(<ErrorView variant={variant} error={error} onRetry={() => {}} />);
      expect(screen.queryByRole("button", { name: "重试" }) !== null).toBe(shown);
      unmount();
    }
  });

  it("shows no retry without a handler, and calls the handler on click", () => {
    const { unmount } = renderThemed(<ErrorView error={err(true)} />);
    expect(screen.queryByRole("button", { name: "重试" })).toBeNull();
    unmount();
    const onRetry = vi.fn();
    renderThemed(<ErrorView error={err(true)} onRetry={onRetry} />);
    screen.getByRole("button", { name: "重试" }).click();
    expect(onRetry).toHaveBeenCalledOnce();
  });

  it("takes texts from the error before the properties, and falls back to 出错了", () => {
    const { unmount } = renderThemed(<ErrorView error={err(false, "检查网络")} title="别的" message="别的消息" />);
    expect(screen.getByText("下载失败")).toBeInTheDocument();
    expect(screen.getByText("连接超时")).toBeInTheDocument();
    expect(screen.getByText("建议：")).toBeInTheDocument();
    expect(screen.getByText("检查网络")).toBeInTheDocument();
    unmount();
    renderThemed(<ErrorView />);
    expect(screen.getByText("出错了")).toBeInTheDocument();
  });
});

describe("retry attempts", () => {
  it.each(["banner", "inline", "page"] as const)("%s: each failed retry shows its count, none before the first", (variant) => {
    const error = { code: "network", title: "下载失败", message: "连接超时", retryable: true };
    const { rerender } = renderThemed(<ErrorView variant={variant} error={error} onRetry={() => {}} attempt={0} />);
    expect(screen.queryByTestId("retry-attempt")).toBeNull();
    rerender(<ErrorView variant={variant} error={error} onRetry={() => {}} attempt={1} />);
    expect(screen.getByTestId("retry-attempt")).toHaveTextContent("已重试 1 次，仍然没有成功");
    rerender(<ErrorView variant={variant} error={error} onRetry={() => {}} attempt={2} />);
    expect(screen.getByTestId("retry-attempt")).toHaveTextContent("已重试 2 次，仍然没有成功");
  });
});
