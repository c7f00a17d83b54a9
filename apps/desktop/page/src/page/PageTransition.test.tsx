import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, screen } from "@testing-library/react";
import { PageTransition } from "./PageTransition";
import { enterDelays, exitDelays, type Target } from "./animations";

const targets = (layout: string) =>
  [...layout].map((c) => ({ element: null as unknown as HTMLElement, axis: c === "x" || c === "X" ? "x" : "y", item: c !== "X" && c !== "Y" }) as Target);

describe("swap delays", () => {
  it("staggers vertical targets by 25 ms and horizontal items by shrinking steps", () => {
    expect(enterDelays(targets("YYYY"))).toEqual([0, 25, 50, 75]);
    expect(enterDelays(targets("xxxxxxxxxxx"))).toEqual([0, 30, 58, 84, 108, 130, 150, 168, 184, 198, 212]);
    expect(enterDelays(targets("yXxy"))).toEqual([0, 0, 0, 25]);
  });

  it("spreads horizontal exits over 70 ms and steps vertical ones by 15 ms", () => {
    const d = exitDelays(targets("xxx"));
    expect(d.map((v) => +v.toFixed(1))).toEqual([0, 23.3, 46.7]);
    expect(exitDelays(targets("yyX"))).toEqual([0, 15, 0]);
  });
});

describe("PageTransition", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const renders: string[] = [];
  const page = (k: string) => {
    renders.push(k);
    return <div>{`页面 ${k}`}</div>;
  };

  it("shows only the last of two quick changes, and no swap for away-and-back", () => {
    renders.length = 0;
    const { rerender } = render(<PageTransition pageKey="a" render={page} />);
    rerender(<PageTransition pageKey="b" render={page} />);
    act(() => void vi.advanceTimersByTime(60));
    rerender(<PageTransition pageKey="c" render={page} />);
    act(() => void vi.advanceTimersByTime(100));
    expect(screen.getByText("页面 a")).toBeInTheDocument();
    act(() => void vi.advanceTimersByTime(10));
    expect(screen.getByText("页面 c")).toBeInTheDocument();
    expect(renders).not.toContain("b");

    rerender(<PageTransition pageKey="a" render={page} />);
    act(() => void vi.advanceTimersByTime(50));
    rerender(<PageTransition pageKey="c" render={page} />);
    act(() => void vi.advanceTimersByTime(200));
    expect(screen.getByText("页面 c").parentElement).toHaveAttribute("data-phase", "enter");
    // Page a was never shown again.
    expect(renders.lastIndexOf("a")).toBeLessThan(renders.indexOf("c"));
  });
});
