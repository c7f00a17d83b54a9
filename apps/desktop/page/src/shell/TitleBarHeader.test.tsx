import { describe, expect, it, vi } from "vitest";
import { fireEvent, screen } from "@testing-library/react";
import { renderThemed } from "../test/render";
import { useNestedPage } from "../page/nested";
import { TitleBarHeader } from "./TitleBarHeader";

function Sub({ title, onBack }: { title: string | null; onBack: () => void }) {
  useNestedPage(title, onBack);
  return null;
}

describe("TitleBarHeader", () => {
  it("swaps the brand for the top nested page's title and back button", () => {
    const first = vi.fn();
    const second = vi.fn();
    const ui = (a: string | null, b: string | null) => (
      <>
        <Sub title={a} onBack={first} />
        <Sub title={b} onBack={second} />
        <TitleBarHeader />
      </>
    );
    const { rerender } = renderThemed(ui(null, null));
    expect(screen.getByTestId("brand-row")).not.toHaveAttribute("aria-hidden");
    expect(screen.getByTestId("nested-row")).toHaveAttribute("aria-hidden", "true");
    expect(screen.getByTestId("brand-row").style.opacity).toBe("1");

    rerender(ui("账号管理", "版本设置 · 1.20.1"));
    expect(screen.getByTestId("brand-row")).toHaveAttribute("aria-hidden", "true");
    expect(screen.getByText("版本设置 · 1.20.1")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "返回" }));
    expect(second).toHaveBeenCalledOnce();
    expect(first).not.toHaveBeenCalled();

    rerender(ui("账号管理", null));
    fireEvent.click(screen.getByRole("button", { name: "返回" }));
    expect(first).toHaveBeenCalledOnce();
  });
});
