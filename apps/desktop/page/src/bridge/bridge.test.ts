import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dispatchEvent, invoke, listen, setBridgeTransport, subscribe } from "./bridge";
import { DRAG_REGION_ATTR, installShellHandlers } from "./shellHandlers";

let sent: string[] = [];
let reply: unknown = JSON.stringify({ ok: null });

beforeEach(() => {
  sent = [];
  window.__KVR__ = { key: "k-123" };
  setBridgeTransport({ post: async (m) => (sent.push(m), reply) });
});
afterEach(() => {
  setBridgeTransport(null);
  delete window.__KVR__;
});

describe("invoke", () => {
  it("sends one JSON text with the key, the command and an argument object", async () => {
    reply = JSON.stringify({ ok: { name: "Kavrel" } });
    expect(await invoke("app_info")).toEqual({ name: "Kavrel" });
    await invoke("loader_versions", { kind: "fabric", game: "1.20.1" });
    expect(sent.map((m) => JSON.parse(m))).toEqual([
      { key: "k-123", cmd: "app_info", args: {} },
      { key: "k-123", cmd: "loader_versions", args: { kind: "fabric", game: "1.20.1" } },
    ]);
  });

  it.each([
    ["an AppError", JSON.stringify({ error: { code: "io", title: "没有权限", message: "x", retryable: false } }), { code: "io", title: "没有权限", message: "x", retryable: false }],
    ["a bridge text", JSON.stringify({ error: "Command nope not found" }), "Command nope not found"],
    ["an object reply", { error: "Command plugin:window|maximize not allowed by ACL" }, "Command plugin:window|maximize not allowed by ACL"],
    ["text that is not JSON", "<html>", "Kavrel 的回复读不懂：<html>"],
    ["an unknown shape", JSON.stringify({ result: 1 }), "Kavrel 的回复格式不对"],
  ])("rejects with %s", async (_, raw, payload) => {
    reply = raw;
    await expect(invoke("x")).rejects.toEqual(payload);
  });

  it("resolves null results and object replies", async () => {
    reply = JSON.stringify({ ok: null });
    expect(await invoke("background_clear")).toBeNull();
    reply = { ok: [1, 2] };
    expect(await invoke("x")).toEqual([1, 2]);
  });

  it("rejects with a text when there is no shell", async () => {
    setBridgeTransport(null);
    await expect(invoke("ping")).rejects.toMatch("连不上 Kavrel");
  });
});

describe("events", () => {
  it("delivers through the global sink until unlistened", async () => {
    const seen: unknown[] = [];
    const un = await listen("download://progress", (p) => seen.push(p));
    window.__KVR_EVENT__!("download://progress", { taskId: "a" });
    window.__KVR_EVENT__!("launch://event", { kind: "log" });
    un();
    dispatchEvent("download://progress", { taskId: "b" });
    expect(seen).toEqual([{ taskId: "a" }]);
  });

  it("ends a subscription released before it was confirmed", async () => {
    const seen: unknown[] = [];
    const release = subscribe("update://state", (p) => seen.push(p));
    release();
    await Promise.resolve();
    dispatchEvent("update://state", { phase: "idle" });
    expect(seen).toEqual([]);
  });
});

describe("shell handlers", () => {
  installShellHandlers();
  const cmds = () => sent.map((m) => JSON.parse(m) as { cmd: string; args: Record<string, unknown> });

  it("starts a window move only when a first primary press of a marked element is dragged past the threshold", () => {
    const bar = document.createElement("div");
    bar.setAttribute(DRAG_REGION_ATTR, "");
    const inner = document.createElement("button");
    bar.append(inner);
    document.body.append(bar);
    const press = (el: Element, init: MouseEventInit) =>
      el.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail: 1, screenX: 100, screenY: 100, ...init }));
    const move = (x: number, y: number, buttons = 1) =>
      document.dispatchEvent(new MouseEvent("mousemove", { bubbles: true, buttons, screenX: x, screenY: y }));
    const release = () => document.dispatchEvent(new MouseEvent("mouseup", { bubbles: true, button: 0 }));
    const moves = () => cmds().filter((c) => c.cmd === "plugin:window|start_dragging").length;

    // A click, and the two presses of a double click, never start a move: the page toggles maximise.
    press(bar, {});
    move(102, 101);
    release();
    press(bar, { detail: 2 });
    move(140, 100);
    release();
    expect(moves()).toBe(0);
    // Other buttons, unmarked elements and a move after the button went up start nothing either.
    press(bar, { button: 2 });
    move(140, 100, 2);
    press(inner, {});
    move(140, 100);
    press(bar, {});
    move(140, 100, 0);
    expect(moves()).toBe(0);
    // A held press that travels starts exactly one move.
    press(bar, {});
    move(103, 103);
    move(110, 100);
    move(130, 100);
    release();
    expect(moves()).toBe(1);
    bar.remove();
  });

  it.each([
    ["https://modrinth.com/mod/x", "_blank", {}, true],
    ["mailto:a@b.c", "_blank", {}, true],
    ["https://example.org/", "", { ctrlKey: true }, true],
    ["https://example.org/", "", {}, false],
    ["https://example.org/", "_blank", { altKey: true }, false],
    ["https://example.org/", "_blank", { button: 1 }, false],
    ["file:///etc/passwd", "_blank", {}, false],
  ])("link %s target %j %j opens outside: %s", (href, target, init, opens) => {
    const a = document.createElement("a");
    a.href = href;
    a.target = target;
    a.textContent = "link";
    document.body.append(a);
    const ev = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...init });
    a.dispatchEvent(ev);
    expect(ev.defaultPrevented).toBe(opens);
    expect(cmds()).toEqual(opens ? [{ key: "k-123", cmd: "plugin:opener|open_url", args: { url: a.href } }] : []);
    a.remove();
  });
});
