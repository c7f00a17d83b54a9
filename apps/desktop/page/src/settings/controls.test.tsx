import { describe, expect, it, vi } from "vitest";
import { fireEvent, screen } from "@testing-library/react";
import { useState } from "react";
import { renderThemed } from "../test/render";
import { ConfirmActionRow, NumberRow, SliderRow, TextRow, commitNumber } from "./controls";

describe("number commit", () => {
  it.each([
    ["", 200, undefined, 200],
    ["", undefined, undefined, 0],
    ["12.6", undefined, undefined, 13],
    ["12.5", undefined, undefined, 13],
    ["-2.5", undefined, undefined, -2],
    [" 42 ", undefined, undefined, 42],
    ["99999", undefined, 16384, 16384],
    ["abc", undefined, undefined, null],
    ["1e400", undefined, undefined, null],
  ])("%j (min %s, max %s) → %s", (text, min, max, v) => expect(commitNumber(text, min, max)).toBe(v));
});

function field(name: string) {
  return screen.getByRole("textbox", { name }) as HTMLInputElement;
}

describe("NumberRow", () => {
  it("hands over on leaving only when the value changed, and restores unreadable text", () => {
    const onChange = vi.fn();
    renderThemed(<NumberRow title="宽度" value={854} min={200} max={16384} onChange={onChange} />);
    const box = field("宽度");
    fireEvent.focus(box);
    fireEvent.blur(box);
    fireEvent.focus(box);
    fireEvent.change(box, { target: { value: "abc" } });
    fireEvent.blur(box);
    expect(box.value).toBe("854");
    fireEvent.focus(box);
    fireEvent.change(box, { target: { value: "" } });
    fireEvent.blur(box);
    expect(box.value).toBe("200");
    fireEvent.focus(box);
    fireEvent.change(box, { target: { value: "99999" } });
    fireEvent.keyDown(box, { key: "Enter" });
    fireEvent.blur(box);
    expect(onChange.mock.calls).toEqual([[200], [16384]]);
  });

  it("abandons an edit on Escape and keeps typed text when the owner's value arrives mid-edit", () => {
    const onChange = vi.fn();
    const { rerender } = renderThemed(<NumberRow title="内存" value={2048} onChange={onChange} />);
    const box = field("内存");
    fireEvent.focus(box);
    fireEvent.change(box, { target: { value: "4096" } });
    fireEvent.keyDown(box, { key: "Escape" });
    fireEvent.blur(box);
    expect(box.value).toBe("2048");
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.focus(box);
    fireEvent.change(box, { target: { value: "3000" } });
    rerender(<NumberRow title="内存" value={1024} onChange={onChange} />);
    expect(box.value).toBe("3000");
    fireEvent.blur(box);
    expect(onChange).toHaveBeenCalledWith(3000);
  });
});

describe("TextRow", () => {
  it("hands over untrimmed text on leaving, nothing on Escape or without change", () => {
    const onChange = vi.fn();
    renderThemed(<TextRow title="启动前命令" value="echo hi" onChange={onChange} />);
    const box = field("启动前命令");
    fireEvent.focus(box);
    fireEvent.blur(box);
    fireEvent.focus(box);
    fireEvent.change(box, { target: { value: "  echo bye " } });
    fireEvent.keyDown(box, { key: "Escape" });
    fireEvent.blur(box);
    expect(box.value).toBe("echo hi");
    fireEvent.focus(box);
    fireEvent.change(box, { target: { value: "  echo bye " } });
    fireEvent.blur(box);
    expect(onChange.mock.calls).toEqual([["  echo bye "]]);
  });
});

describe("SliderRow", () => {
  it("hands over once per committed change and not for the starting value", () => {
    function Owner({ onChange }: { onChange: (v: number) => void }) {
      const [v, setV] = useState(60);
      return (
        <SliderRow
          title="遮罩"
          value={v}
          min={0}
          max={100}
          format={(x) => `${x}%`}
          onChange={(x) => {
            onChange(x);
            setV(x);
          }}
        />
      );
    }
    const onChange = vi.fn();
    renderThemed(<Owner onChange={onChange} />);
    const slider = screen.getByRole("slider", { name: "遮罩" });
    fireEvent.keyDown(slider, { key: "ArrowRight" });
    expect(onChange.mock.calls).toEqual([[61]]);
    expect(screen.getByText("61%")).toBeInTheDocument();
    fireEvent.keyDown(slider, { key: "Home" });
    fireEvent.keyDown(slider, { key: "Home" });
    expect(onChange.mock.calls).toEqual([[61], [0]]);
  });
});

describe("ConfirmActionRow", () => {
  it("changes only its label with the flag and calls the action on every click", () => {
    const onAction = vi.fn();
    const { rerender } = renderThemed(<ConfirmActionRow title="重置" label="重置设置" onAction={onAction} />);
    fireEvent.click(screen.getByRole("button", { name: "重置设置" }));
    rerender(<ConfirmActionRow title="重置" label="重置设置" confirming onAction={onAction} />);
    fireEvent.click(screen.getByRole("button", { name: "确认" }));
    expect(onAction).toHaveBeenCalledTimes(2);
  });
});
