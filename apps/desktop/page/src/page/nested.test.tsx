import { describe, expect, it } from "vitest";
import { render, screen } from "@testing-library/react";
import { useNestedPage, useNestedPageTop } from "./nested";

function View({ title }: { title: string | null }) {
  useNestedPage(title, () => {});
  return null;
}
function Top() {
  const top = useNestedPageTop();
  return <div data-testid="top">{top?.title ?? "—"}</div>;
}

function App({ a, b }: { a?: string | null; b?: string | null }) {
  return (
    <>
      {a !== undefined && <View title={a} />}
      {b !== undefined && <View title={b} />}
      <Top />
    </>
  );
}

describe("nested page stack", () => {
  it("shows the latest view, the one below when it goes, and keeps a renamed view in place", () => {
    const { rerender } = render(<App a="账号管理" />);
    expect(screen.getByTestId("top")).toHaveTextContent("账号管理");
    rerender(<App a="账号管理" b="版本设置 · 1.20.1" />);
    expect(screen.getByTestId("top")).toHaveTextContent("版本设置 · 1.20.1");
    rerender(<App a="改名了" b="版本设置 · 1.20.1" />);
    expect(screen.getByTestId("top")).toHaveTextContent("版本设置 · 1.20.1");
    rerender(<App a="改名了" />);
    expect(screen.getByTestId("top")).toHaveTextContent("改名了");
    rerender(<App a={null} />);
    expect(screen.getByTestId("top")).toHaveTextContent("—");
  });
});
