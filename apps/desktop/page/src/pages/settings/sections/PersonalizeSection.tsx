import { useEffect, useRef, useState } from "react";
import { Box, Button, ButtonBase, Popover } from "@mui/material";
import { invoke } from "../../../bridge/bridge";
import { errorLine, toAppError } from "../../../command/appError";
import { useToast } from "../../../page/toast";
import { ActionRow, SelectRow, SettingRow, SettingsCard, SliderRow } from "../../../settings/controls";
import { readableTextOn } from "../../../theme/colour";
import { accentOptions, accentSwatches, type Accent } from "../../../theme/palettes";
import { applyUiPrefs, useUiPrefs, type UiPrefs } from "../../../theme/uiPrefs";
import type { Piece } from "../useSettingsConfig";
import { ColorPicker } from "./ColorPicker";

export const customAccentSaveDelay = 400;

const RAINBOW = "conic-gradient(#f66, #fd6, #6d8, #6bd, #86f, #f6c, #f66)";
const pct = (v: number) => `${v}%`;
const px = (v: number) => (v === 0 ? "关闭" : `${v} px`);

function Chip({
  label,
  colour,
  selected,
  dot,
  onClick,
}: {
  label: string;
  colour: string;
  selected: boolean;
  dot?: string;
  onClick: (el: HTMLElement) => void;
}) {
  return (
    <ButtonBase
      aria-pressed={selected}
      onClick={(e) => onClick(e.currentTarget)}
      sx={(t) => ({
        height: 30,
        borderRadius: 999,
        px: "12px",
        gap: "6px",
        border: selected ? "1px solid transparent" : `1px solid ${t.palette.divider}`,
        fontSize: 12,
        fontWeight: selected ? 600 : 400,
        backgroundColor: selected ? colour : "transparent",
        color: selected ? readableTextOn(colour) : t.palette.text.secondary,
        transition: "background-color 160ms ease, color 160ms ease",
        "&:hover": selected ? {} : { backgroundColor: t.palette.action.hover },
      })}
    >
      {(!selected || dot) && (
        <Box
          sx={{ width: 12, height: 12, borderRadius: "50%", border: 1, borderColor: "divider", background: dot ?? colour }}
        />
      )}
      {label}
    </ButtonBase>
  );
}

export function PersonalizeSection({ patch }: { patch: (partial: Piece) => void }) {
  const prefs = useUiPrefs();
  const toast = useToast();
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const [busy, setBusy] = useState(false);

  const setPref = <K extends keyof UiPrefs>(key: K, value: UiPrefs[K]) => {
    applyUiPrefs({ [key]: value } as Partial<UiPrefs>);
    patch({ ui: { [key]: value } });
  };

  // The custom colour is applied at once and saved after the last change; a save still due when
  // the section goes is made then, so a colour that is shown is also stored.
  const pendingColour = useRef<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const patchRef = useRef(patch);
  patchRef.current = patch;
  const flushColour = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    const colour = pendingColour.current;
    pendingColour.current = null;
    if (colour !== null) patchRef.current({ ui: { accentCustom: colour } });
  };
  useEffect(() => flushColour, []);
  const pickColour = (colour: string) => {
    applyUiPrefs({ accentCustom: colour });
    pendingColour.current = colour;
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(flushColour, customAccentSaveDelay);
  };

  const chooseAccent = (accent: Accent) => {
    if (timer.current) clearTimeout(timer.current);
    pendingColour.current = null;
    applyUiPrefs({ accent, accentCustom: null });
    patch({ ui: { accent, accentCustom: null } });
  };

  const pickBackground = async () => {
    setBusy(true);
    try {
      const image = await invoke<string | null>("background_pick");
      if (typeof image === "string" && image) {
        applyUiPrefs({ backgroundImage: image });
        toast("背景已更新", "success");
      }
    } catch (e) {
      toast(errorLine(toAppError(e, "设置背景图失败")), "error");
    } finally {
      setBusy(false);
    }
  };
  const clearBackground = async () => {
    setBusy(true);
    try {
      await invoke("background_clear");
      applyUiPrefs({ backgroundImage: null });
      toast("背景已移除", "success");
    } catch (e) {
      toast(errorLine(toAppError(e, "移除背景图失败")), "error");
    } finally {
      setBusy(false);
    }
  };

  const custom = prefs.accentCustom;
  return (
    <>
      <SettingsCard title="主题">
        <SelectRow
          title="主题模式"
          width={160}
          value={prefs.themeMode}
          onChange={(v) => setPref("themeMode", v)}
          options={[
            { value: "system", label: "跟随系统" },
            { value: "light", label: "浅色" },
            { value: "dark", label: "深色" },
          ]}
          description="跟随系统会随操作系统的浅色/深色自动切换。标题栏右上角那个按钮改的也是这一项。"
        />
        <SettingRow
          block
          title="强调色"
          description="淡黄是原厂配色。换成别的也不会有人拦你。"
          control={
            <Box sx={{ display: "flex", flexWrap: "wrap", gap: "6px" }}>
              {accentOptions.map((o) => (
                <Chip
                  key={o.value}
                  label={o.label}
                  colour={accentSwatches[o.value]}
                  selected={!custom && prefs.accent === o.value}
                  onClick={() => chooseAccent(o.value)}
                />
              ))}
              <Chip
                label="自定义"
                colour={custom ?? accentSwatches[prefs.accent] ?? accentSwatches.yellow}
                selected={!!custom}
                dot={custom ? readableTextOn(custom) : RAINBOW}
                onClick={(el) => setAnchor(el)}
              />
              <Popover
                open={!!anchor}
                anchorEl={anchor}
                onClose={() => setAnchor(null)}
                anchorOrigin={{ vertical: "bottom", horizontal: "left" }}
              >
                <ColorPicker value={custom ?? accentSwatches[prefs.accent] ?? accentSwatches.yellow} onChange={pickColour} />
              </Popover>
            </Box>
          }
        />
      </SettingsCard>
      <SettingsCard title="背景" description="换一张图铺满窗口。图片会复制到启动器自己的目录里，只保留一张，原图删掉也不影响。">
        <ActionRow
          title="背景图"
          description={prefs.backgroundImage ? "已设置一张自定义背景。" : "还没有设置，现在是纯色背景。"}
          controls={
            <>
              <Button size="small" variant="outlined" disabled={busy} onClick={pickBackground}>
                选择图片
              </Button>
              {prefs.backgroundImage && (
                <Button size="small" disabled={busy} onClick={clearBackground}>
                  移除
                </Button>
              )}
            </>
          }
        />
        {prefs.backgroundImage && (
          <>
            <SliderRow
              title="背景蒙版"
              value={prefs.backgroundOverlay}
              min={0}
              max={100}
              step={5}
              format={pct}
              onChange={(v) => setPref("backgroundOverlay", v)}
              description="0 是原图，100 就完全被主题底色盖住。文字看不清时往上加。"
            />
            <SliderRow
              title="背景模糊"
              value={prefs.backgroundBlur}
              min={0}
              max={20}
              step={2}
              format={px}
              onChange={(v) => setPref("backgroundBlur", v)}
              description="只糊背景图本身。卡片自己的毛玻璃在上面的「透明度与质感」里调。"
            />
          </>
        )}
      </SettingsCard>
      <SettingsCard title="透明度与质感" description="一套值管所有面：卡片、侧栏、分栏面板、菜单和对话框。">
        <SliderRow
          title="界面不透明度"
          value={prefs.surfaceOpacity}
          min={0}
          max={100}
          step={5}
          format={pct}
          onChange={(v) => setPref("surfaceOpacity", v)}
          description="往下拉能透出底下的背景和图片。0% 就是全透，看不清是你自己的选择。"
        />
        <SliderRow
          title="毛玻璃模糊"
          value={prefs.surfaceBlur}
          min={0}
          max={20}
          step={2}
          format={px}
          onChange={(v) => setPref("surfaceBlur", v)}
          description="面和背景之间的模糊。要配合上面的不透明度才看得出效果。"
        />
      </SettingsCard>
      <SettingsCard title="动效">
        <SelectRow
          title="动画强度"
          width={160}
          value={prefs.animation}
          onChange={(v) => setPref("animation", v)}
          options={[
            { value: "system", label: "跟随系统" },
            { value: "on", label: "全部开启" },
            { value: "off", label: "全部关闭" },
          ]}
          description="关掉之后页面直接跳过去。不会更快，只是更朴素；开启则忽略系统的「减少动态效果」。"
        />
      </SettingsCard>
    </>
  );
}
