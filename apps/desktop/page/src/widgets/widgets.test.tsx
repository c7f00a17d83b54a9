import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen } from "@testing-library/react";
import { useState } from "react";
import { renderThemed } from "../test/render";
import { DelayedLoading } from "./DelayedLoading";
import { SplitHandle } from "./SplitHandle";
import { TaskSummary, type TaskProgress } from "./TaskSummary";
import { visibleVersionFolders } from "./versionFolders";

describe("DelayedLoading", () => {
  afterEach(() => vi.useRealTimers());

  // Returns when the indicator was visible, sampled every 50 ms, for a load of `loadMs`.
  function shownDuring(loadMs: number): [number, number] | null {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    const { rerender, unmount } = renderThemed(<DelayedLoading loading>内容</DelayedLoading>);
    let first: number | null = null;
    let last: number | null = null;
    for (let t = 0; t <= 2000; t += 50) {
      if (t === loadMs) rerender(<DelayedLoading loading={false}>内容</DelayedLoading>);
      if (screen.queryByLabelText("加载中")) {
        first ??= t;
        last = t;
      }
      act(() => void vi.advanceTimersByTime(50));
    }
    unmount();
    return first === null ? null : [first, last! + 50];
  }

  it.each([
    [300, null],
    [500, [400, 800]],
    [1000, [400, 1000]],
  ])("a load of %s ms shows the indicator during %j", (ms, span) => expect(shownDuring(ms)).toEqual(span));
});

describe("visibleVersionFolders", () => {
  const keys = (modable: boolean, texturePacks: boolean, hasLogs: boolean, isolated: boolean) =>
    visibleVersionFolders({ modable, texturePacks, hasLogs }, isolated).map((f) => f.label);
  it.each([
    [true, false, true, true, ["版本目录", "存档", "模组", "资源包", "日志"]],
    [true, true, false, true, ["版本目录", "存档", "模组", "材质包"]],
    [false, false, false, false, ["版本目录", "游戏目录", "存档", "资源包"]],
  ])("modable %s, texture packs %s, logs %s, isolated %s", (m, t, l, i, labels) => expect(keys(m, t, l, i)).toEqual(labels));
});

const task = (over: Partial<TaskProgress>): TaskProgress => ({
  taskId: "t1",
  versionId: "1.20.1",
  title: null,
  target: null,
  phase: "running",
  totalFiles: 10,
  finishedFiles: 4,
  totalBytes: 2048,
  doneBytes: 1024,
  fraction: 0.5,
  speedBps: 1536,
  etaSeconds: 3600,
  failed: 0,
  failures: [],
  message: null,
  startedAtMs: 0,
  ...over,
});

describe("TaskSummary", () => {
  it("shows progress, one 约 for long times, and the failures with their count", () => {
    const { unmount } = renderThemed(<TaskSummary task={task({ failed: 5, failures: ["a.jar", "b.jar", "c.jar"] })} />);
    expect(screen.getByText("50%")).toBeInTheDocument();
    expect(screen.getByText("1.5 KB/s")).toBeInTheDocument();
    expect(screen.getByText("1.0 KB / 2.0 KB · 4/10 个")).toBeInTheDocument();
    expect(screen.getByText("约 1 小时")).toBeInTheDocument();
    expect(screen.getByText("失败：a.jar、b.jar、c.jar 等 5 个")).toBeInTheDocument();
    unmount();
    renderThemed(<TaskSummary task={task({ etaSeconds: 61, failed: 3, failures: ["a.jar", "b.jar", "c.jar"] })} />);
    expect(screen.getByText("约 1 分 1 秒")).toBeInTheDocument();
    expect(screen.getByText("失败：a.jar、b.jar、c.jar")).toBeInTheDocument();
  });

  it.each([
    ["done", null, "已完成"],
    ["cancelled", "已取消，已完成的文件保留", "已取消，已完成的文件保留"],
    ["failed", null, "失败"],
  ] as const)("ended phase %s shows %j → %s", (phase, message, text) => {
    renderThemed(<TaskSummary task={task({ phase, message })} />);
    expect(screen.getByText(text)).toBeInTheDocument();
  });
});

describe("SplitHandle", () => {
  it("moves by keys within bounds, jumps with Home and End, resets on double click", () => {
    const seen: number[] = [];
    function Owner() {
      const [v, setV] = useState(0.5);
      return (
        <SplitHandle
          orientation="horizontal"
          value={v}
          min={0.12}
          max={0.88}
          resetValue={0.5}
          onChange={(x) => {
            seen.push(+x.toFixed(2));
            setV(x);
          }}
        />
      );
    }
    renderThemed(<Owner />);
    const h = screen.getByRole("separator");
    expect(h).toHaveAttribute("aria-valuenow", "50");
    fireEvent.keyDown(h, { key: "ArrowDown" });
    fireEvent.keyDown(h, { key: "ArrowLeft" });
    fireEvent.keyDown(h, { key: "End" });
    fireEvent.keyDown(h, { key: "ArrowDown" });
    fireEvent.keyDown(h, { key: "Home" });
    fireEvent.doubleClick(h);
    expect(seen).toEqual([0.52, 0.88, 0.88, 0.12, 0.5]);
    expect(h).toHaveAttribute("aria-valuemax", "88");
  });
});

describe("CollapseBox and useScrollMemory", () => {
  it("keeps content mounted while closed", async () => {
    const { CollapseBox } = await import("./CollapseBox");
    function Counter() {
      const [n, setN] = useState(0);
      return <button onClick={() => setN(n + 1)}>{`点了 ${n} 次`}</button>;
    }
    const { rerender } = renderThemed(
      <CollapseBox open>
        <Counter />
      </CollapseBox>,
    );
    fireEvent.click(screen.getByRole("button"));
    rerender(
      <CollapseBox open={false}>
        <Counter />
      </CollapseBox>,
    );
    rerender(
      <CollapseBox open>
        <Counter />
      </CollapseBox>,
    );
    expect(screen.getByRole("button")).toHaveTextContent("点了 1 次");
  });

  it("restores a saved position after remounting and leaves an unsaved key alone", async () => {
    const { useScrollMemory } = await import("./useScrollMemory");
    function List({ k, onSave }: { k: string; onSave?: (save: () => void) => void }) {
      const { ref, save } = useScrollMemory<HTMLDivElement>(k);
      onSave?.(save);
      return <div data-testid="list" ref={ref} />;
    }
    let save = () => {};
    const first = renderThemed(<List k="versions" onSave={(s) => (save = s)} />);
    screen.getByTestId("list").scrollTop = 120;
    save();
    first.unmount();
    const again = renderThemed(<List k="versions" />);
    expect(screen.getByTestId("list").scrollTop).toBe(120);
    again.unmount();
    renderThemed(<List k="never-saved" />);
    expect(screen.getByTestId("list").scrollTop).toBe(0);
  });
});
