import { describe, expect, it } from "vitest";
import { render, screen } from "@testing-library/react";
import { Button, Chip } from "@mui/material";
import { ThemeProvider } from "@mui/material/styles";
import { buildTheme } from "./buildTheme";
import { accentPalettes } from "./palettes";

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
});
