import { describe, expect, it } from "vitest";
import { act, render, screen } from "@testing-library/react";
import { Button, Chip, LinearProgress, Switch } from "@mui/material";
import { ThemeProvider } from "@mui/material/styles";
import { buildTheme } from "./buildTheme";
import { accentPalettes } from "./palettes";
import { BackgroundLayer } from "./BackgroundLayer";
import { applyUiPrefs, resetUiPrefs } from "./uiPrefs";

const rgb = (hex: string) => {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255})`;
};

describe("theme component rules", () => {
  it.each(["light", "dark"] as const)("text, outlined buttons and outlined chips of the primary colour use the ink (%s)", (mode) => {
    render(
      <ThemeProvider theme={buildTheme(mode, { accent: "sky" })}>
        <Button variant="text">文字</Button>
        <Button variant="outlined">描边</Button>
        <Chip variant="outlined" color="primary" label="标签" />
      </ThemeProvider>,
    );
    const ink = rgb(accentPalettes.sky[mode].ink);
    expect(getComputedStyle(screen.getByRole("button", { name: "文字" })).color).toBe(ink);
    expect(getComputedStyle(screen.getByRole("button", { name: "描边" })).color).toBe(ink);
    expect(getComputedStyle(screen.getByText("标签").parentElement!).color).toBe(ink);
  });

  it("draws a checked switch and a progress bar in the ink", () => {
    const { container } = render(
      <ThemeProvider theme={buildTheme("light", { accent: "mint" })}>
        <Switch checked onChange={() => {}} />
        <LinearProgress variant="determinate" value={40} />
      </ThemeProvider>,
    );
    const ink = rgb(accentPalettes.mint.light.ink);
    expect(getComputedStyle(container.querySelector(".MuiSwitch-switchBase")!).color).toBe(ink);
    expect(getComputedStyle(container.querySelector(".MuiSwitch-track")!).opacity).toBe("1");
    expect(getComputedStyle(container.querySelector(".MuiLinearProgress-bar1")!).backgroundColor).toBe(ink);
  });
});

describe("BackgroundLayer", () => {
  it("draws nothing without a picture, extends a blurred picture by twice the blur and tints it", () => {
    render(
      <ThemeProvider theme={buildTheme("light")}>
        <BackgroundLayer />
      </ThemeProvider>,
    );
    expect(screen.queryByTestId("background-layer")).toBeNull();
    act(() => applyUiPrefs({ backgroundImage: "data:image/png;base64,AAAA", backgroundBlur: 10, backgroundOverlay: 40 }));
    const pic = getComputedStyle(screen.getByTestId("background-picture"));
    expect([pic.top, pic.left, pic.filter]).toEqual(["-20px", "-20px", "blur(10px)"]);
    const tint = screen.getByTestId("background-picture").nextElementSibling as HTMLElement;
    expect(getComputedStyle(tint).opacity).toBe("0.4");
    act(() => applyUiPrefs({ backgroundBlur: 0, backgroundOverlay: 0 }));
    expect(getComputedStyle(screen.getByTestId("background-picture")).filter).toBe("");
    expect(screen.getByTestId("background-picture").nextElementSibling).toBeNull();
    act(() => resetUiPrefs());
  });
});
