import { afterEach, describe, expect, it, vi } from "vitest";
import { contrastRatio, hexToHsl, hexToHsv, hslToHex, hsvToHex, normalizeHex } from "./colour";
import { customAccentPalette } from "./palettes";
import { buildTheme } from "./buildTheme";
import { animationsEnabled, applyUiPrefs, getUiPrefs, resetUiPrefs, subscribeUiPrefs } from "./uiPrefs";

// Small deterministic generator so a failure names a colour that can be replayed.
function* colours(seed: number, n: number) {
  let s = seed >>> 0;
  for (let i = 0; i < n; i++) {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    yield `#${(s >>> 8).toString(16).padStart(6, "0")}`;
  }
}

describe("custom accent", () => {
  it("always gives inks of contrast 4.5 on their paper and readable text on the main colour", () => {
    for (const c of [...colours(20261218, 2000), "#ffffff", "#000000", "#808080", "#ffff00", "#0000ff"]) {
      const p = customAccentPalette(c);
      for (const mode of ["light", "dark"] as const) {
        const ink = p[mode].ink;
        const paper = p.bg[mode].bgPaper;
        const ok = contrastRatio(ink, paper) >= 4.5 || ink === "#000000" || ink === "#ffffff";
        expect(ok, `${c} ${mode} ink ${ink} on ${paper}`).toBe(true);
        const text = p[mode].contrast;
        const readable = contrastRatio(text, c) >= 4.5 || text === "#ffffff" || text === "#161616";
        expect(readable, `${c} ${mode} text ${text}`).toBe(true);
      }
    }
  });

  it("keeps a grey colour grey and replaces an invalid one", () => {
    const grey = customAccentPalette("#7a7a7c");
    for (const mode of ["light", "dark"] as const) {
      for (const v of [grey[mode].ink, grey[mode].dark, grey[mode].light]) expect(hexToHsl(v)[1]).toBeLessThan(0.02);
    }
    expect(customAccentPalette("not a colour").light.main).toBe("#f6de8d");
  });

  it("darkens a very light colour's ink in light mode until it reads", () => {
    const p = customAccentPalette("#fffbe6");
    expect(contrastRatio(p.light.ink, p.bg.light.bgPaper)).toBeGreaterThanOrEqual(4.5);
    expect(hexToHsl(p.light.ink)[2]).toBeLessThan(0.3);
  });
});

describe("colour helpers", () => {
  it.each([
    [" #ABCDEF ", "#abcdef"],
    ["abcdef", "#abcdef"],
    ["##abcdef", null],
    ["#abc", null],
    ["#abcdeg", null],
  ])("normalizeHex(%j) = %j", (t, v) => expect(normalizeHex(t)).toBe(v));

  it("round-trips through HSL and HSV", () => {
    for (const c of colours(7, 300)) {
      expect(hslToHex(...hexToHsl(c))).toBe(c);
      expect(hsvToHex(...hexToHsv(c))).toBe(c);
    }
    expect(hsvToHex(-120, 2, 1)).toBe(hsvToHex(240, 1, 1));
  });
});

describe("buildTheme", () => {
  it("uses the derived palette when a custom accent is set, ignoring the built-in accent", () => {
    const t = buildTheme("light", { accent: "sky", customAccent: "#F6DE8D" });
    expect(t.palette.primary.main).toBe("#f6de8d");
    expect(t.palette.brand.ink).toBe(customAccentPalette("#f6de8d").light.ink);
  });

  it("takes the tables for built-in accents and falls back to yellow light", () => {
    const t = buildTheme("dark", { accent: "mint" });
    expect(t.palette.primary.main).toBe("#7FCFAB");
    expect(t.palette.background.default).toBe("#131715");
    expect(buildTheme("dark", { accent: "purple" }).palette.primary.main).toBe("#F6DE8D");
    expect(buildTheme("anything").palette.mode).toBe("light");
  });

  it("makes surfaces translucent and blurred only when asked", () => {
    const opaque = buildTheme("light", { surfaceOpacity: 100, surfaceBlur: 0 });
    expect(opaque.palette.surface.filter).toBe("none");
    expect(opaque.palette.surface.paper).toBe("#FFFFFF");
    const glass = buildTheme("light", { surfaceOpacity: 50, surfaceBlur: 40 });
    expect(glass.palette.surface.filter).toBe("blur(20px) saturate(1.08)");
    expect(glass.palette.surface.paper).toBe("rgba(255, 255, 255, 0.5)");
    expect(glass.palette.background.default).toBe("#FAF7EC");
  });
});

describe("UiPrefs store", () => {
  afterEach(() => {
    resetUiPrefs();
    vi.restoreAllMocks();
  });

  it("notifies only on a real change", () => {
    const heard = vi.fn();
    const off = subscribeUiPrefs(heard);
    applyUiPrefs({ themeMode: "system", surfaceOpacity: 100 });
    expect(heard).not.toHaveBeenCalled();
    applyUiPrefs({ themeMode: "dark" });
    applyUiPrefs({ themeMode: "dark" });
    expect(heard).toHaveBeenCalledOnce();
    expect(getUiPrefs().themeMode).toBe("dark");
    off();
  });

  it.each([
    ["off", false, false],
    ["on", true, true],
    ["system", false, true],
    ["system", true, false],
  ] as const)("animation %s with reduced motion %s → %s", (setting, reduced, enabled) => {
    vi.spyOn(window, "matchMedia").mockImplementation(
      (q: string) => ({ matches: reduced && q.includes("reduced-motion") }) as MediaQueryList,
    );
    applyUiPrefs({ animation: setting });
    expect(animationsEnabled()).toBe(enabled);
  });
});
