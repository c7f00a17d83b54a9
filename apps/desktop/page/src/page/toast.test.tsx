import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen } from "@testing-library/react";
import { renderThemed } from "../test/render";
import { ToastHost, useToast, type ToastSeverity } from "./toast";

let show: (m: string, s?: ToastSeverity) => void = () => {};
function Grab() {
  show = useToast();
  return null;
}

const messages = () => screen.queryAllByRole("status").map((el) => el.textContent);
const live = () => screen.queryAllByRole("status").filter((el) => !el.hasAttribute("data-closing"));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance", "Date"] });
  renderThemed(
    <ToastHost>
      <Grab />
    </ToastHost>,
  );
});

afterEach(() => vi.useRealTimers());

// Small steps, so React commits the state a frame callback set before the next frames run.
function advance(ms: number) {
  for (let left = ms; left > 0; left -= 20) act(() => void vi.advanceTimersByTime(Math.min(20, left)));
}

function swipe(el: HTMLElement, dx: number) {
  fireEvent.pointerDown(el, { button: 0, clientX: 100, pointerId: 1 });
  fireEvent.pointerMove(el, { clientX: 100 + dx, pointerId: 1 });
  fireEvent.pointerUp(el, { clientX: 100 + dx, pointerId: 1 });
}

describe("toasts", () => {
  it("keeps the newest four of five, newest first", () => {
    act(() => ["一", "二", "三", "四", "五"].forEach((m) => show(m)));
    expect(messages()).toEqual(["五", "四", "三", "二"]);
  });

  it("springs back from a 72 px swipe and dismisses at 73 px", () => {
    act(() => show("提示"));
    advance(50);
    const el = screen.getByRole("status");
    swipe(el, 72);
    expect(el).not.toHaveAttribute("data-closing");
    expect(el.style.transform).toBe("translateX(0px)");
    swipe(el, 73);
    expect(el).toHaveAttribute("data-closing", "true");
    advance(320);
    expect(messages()).toEqual([]);
  });

  it("ignores presses on the close button for swiping, and closes on its click", () => {
    act(() => show("提示"));
    advance(50);
    fireEvent.click(screen.getByRole("button", { name: "关闭提示" }));
    expect(live()).toHaveLength(0);
  });

  it("leaves an error toast after 6 s, and hovering adds the hovered time", () => {
    act(() => show("出错了", "error"));
    advance(5900);
    expect(live()).toHaveLength(1);
    advance(200);
    expect(live()).toHaveLength(0);
    advance(320);
    expect(messages()).toEqual([]);

    act(() => show("又出错了", "error"));
    advance(3000);
    fireEvent.pointerEnter(screen.getByRole("status"));
    advance(10_000);
    fireEvent.pointerLeave(screen.getByRole("status"));
    advance(2800);
    expect(live()).toHaveLength(1);
    advance(400);
    expect(live()).toHaveLength(0);
  });

  it("resumes the countdown right after a spring-back even while pointed at", () => {
    act(() => show("成功", "success"));
    advance(1000);
    const el = screen.getByRole("status");
    fireEvent.pointerEnter(el);
    swipe(el, 10);
    advance(2300);
    expect(live()).toHaveLength(0);
  });
});
