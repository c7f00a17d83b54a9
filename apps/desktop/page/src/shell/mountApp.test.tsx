import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, screen, waitFor } from "@testing-library/react";
import type { Root } from "react-dom/client";
import { MockBridge, appError, fail } from "../test/mockBridge";
import { getUiPrefs, resetUiPrefs } from "../theme/uiPrefs";
import { mountApp } from "./mountApp";

let bridge: MockBridge;
let mounted: Root | undefined;

beforeEach(() => {
  resetUiPrefs();
  document.body.innerHTML = '<div id="root"></div>';
});
afterEach(() => {
  // Unmounted here, or React's queued work runs after the test environment is gone.
  act(() => mounted?.unmount());
  mounted = undefined;
  bridge.dispose();
  document.body.innerHTML = "";
});

describe("mountApp", () => {
  it("stops without a mount point", async () => {
    bridge = new MockBridge();
    document.body.innerHTML = "";
    await expect(mountApp()).rejects.toThrow("找不到 #root 挂载点");
    expect(bridge.calls).toEqual([]);
  });

  it("applies the stored appearance and background before rendering the start tab", async () => {
    const order: string[] = [];
    bridge = new MockBridge({
      config_get: () => {
        order.push("config_get");
        return {
          ui: { startPage: "setting", lastTab: "launch", themeMode: "dark", accent: "mint", surfaceOpacity: 80, startExtra: 1 },
          update: { autoCheck: false },
        };
      },
      background_image: () => {
        order.push(`background_image (dark: ${getUiPrefs().themeMode === "dark"})`);
        return "data:image/png;base64,AAAA";
      },
    });
    mounted = await mountApp();
    expect(order).toEqual(["config_get", "background_image (dark: true)"]);
    expect(getUiPrefs()).toMatchObject({ themeMode: "dark", accent: "mint", surfaceOpacity: 80, backgroundImage: "data:image/png;base64,AAAA" });
    await waitFor(() => expect(screen.getByRole("tab", { name: "设置" })).toHaveAttribute("aria-selected", "true"));
    expect(screen.getByTestId("background-layer")).toBeInTheDocument();
    expect(bridge.callsOf("update_check")).toEqual([]);
  });

  it("starts with defaults, the launch tab and the automatic update check when the settings cannot be read", async () => {
    bridge = new MockBridge({ config_get: () => fail(appError("io", "读取设置失败", "坏了")), background_image: null });
    mounted = await mountApp();
    await waitFor(() => expect(screen.getByRole("tab", { name: "启动" })).toHaveAttribute("aria-selected", "true"));
    expect(getUiPrefs().themeMode).toBe("system");
    expect(screen.queryByTestId("background-layer")).toBeNull();
    await waitFor(() => expect(bridge.callsOf("update_check")).toEqual([{ cmd: "update_check", args: { auto: true } }]));
  });
});
