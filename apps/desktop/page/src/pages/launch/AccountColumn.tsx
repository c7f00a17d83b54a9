import { useEffect, useRef, useState } from "react";
import { Box, Button, Chip } from "@mui/material";
import { invoke } from "../../bridge/bridge";
import { launchButtonStyle, useLaunch } from "../../providers/launch";
import { alpha } from "../../theme/colour";
import { SplitHandle, useSplitDragging } from "../../widgets/SplitHandle";
import { LazySkinViewer } from "../accounts/LazySkinViewer";
import { AccountRowText, Avatar } from "../accounts/AccountsPage";
import { activateOnKey, selectableRowSx } from "../accounts/selectableRow";
import type { AccountView, SkinView } from "../accounts/types";
import { loginLayoutRange, readLoginPreview, writeLoginPreview } from "./layout";
import type { InstalledVersion } from "./types";

export interface AccountColumnProps {
  version: InstalledVersion | null;
  active: AccountView | null;
  accounts: AccountView[];
  onAccountsChanged: () => void;
  onManageAccounts: () => void;
}

export interface LaunchButtonState {
  label: "结束游戏" | "正在准备…" | "启动游戏";
  disabled: boolean;
  stops: boolean;
}

/** One game at a time from the page: the button of another version waits for the running one. */
export function launchButtonState(
  version: Pick<InstalledVersion, "id" | "launchable"> | null,
  hasAccount: boolean,
  launch: { running: boolean; starting: string | null; status: { versionId: string } | null },
): LaunchButtonState {
  const thisRunning = !!version && launch.running && launch.status?.versionId === version.id;
  const thisStarting = !!version && launch.starting === version.id;
  const label = thisRunning ? "结束游戏" : thisStarting ? "正在准备…" : "启动游戏";
  const disabled =
    !version || !version.launchable || !hasAccount || thisStarting || (launch.running && !thisRunning);
  return { label, disabled, stops: thisRunning };
}

export function AccountColumn({ version, active, accounts, onAccountsChanged, onManageAccounts }: AccountColumnProps) {
  const launch = useLaunch();
  const [preview, setPreview] = useState(readLoginPreview);
  const [held, setHeld] = useState<{ id: string; skin: SkinView } | null>(null);
  const [switching, setSwitching] = useState<string | null>(null);
  const dragging = useSplitDragging();

  const current = useRef<string | null>(null);
  current.current = active?.id ?? null;
  useEffect(() => {
    if (!active) {
      setHeld(null);
      return;
    }
    const id = active.id;
    setHeld((h) => (h && h.id !== id ? null : h));
    invoke<SkinView>("skin_current").then(
      (skin) => {
        if (current.current === id) setHeld({ id, skin });
      },
      () => {},
    );
  }, [active]);

  const switchTo = async (a: AccountView) => {
    if (a.active || switching !== null) return;
    setSwitching(a.id);
    try {
      await invoke("account_set_active", { id: a.id });
      onAccountsChanged();
    } catch {
      // The list stays as it was.
    } finally {
      setSwitching(null);
    }
  };

  const button = launchButtonState(version, !!active, launch);
  const onLaunch = () => {
    if (!version) return;
    if (button.stops) launch.stop();
    else launch.start(version.id).catch(() => {});
  };
  const skin = held && active && held.id === active.id ? held.skin : null;

  return (
    <Box sx={{ height: "100%", display: "flex", flexDirection: "column", minHeight: 0 }}>
      <Box sx={{ height: `${preview * 100}%`, minHeight: 0, position: "relative", flexShrink: 0 }}>
        {active && skin && !dragging ? (
          <AccountSkinPreview key={active.id} skin={skin} />
        ) : (
          <SkinPlaceholder badge={active ? null : "未登录"} />
        )}
      </Box>
      <SplitHandle
        orientation="horizontal"
        value={preview}
        {...loginLayoutRange}
        onChange={(v) => {
          setPreview(v);
          writeLoginPreview(v);
        }}
      />
      <Box sx={{ flex: 1, minHeight: 0, display: "flex", flexDirection: "column", gap: 1, px: 1.5, pb: 1.5 }}>
        <Box>
          <Box sx={{ display: "flex", alignItems: "center", gap: 0.75 }}>
            <Box data-testid="active-account" sx={{ fontSize: 15, fontWeight: 700, overflow: "hidden", textOverflow: "ellipsis" }}>
              {active ? active.username : "未选择账号"}
            </Box>
            {active && <Chip size="small" label={active.kind === "authlib" ? "第三方" : "离线"} />}
          </Box>
          <Box sx={{ fontSize: 12, color: "text.secondary", overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
            {!active
              ? "启动游戏前需要先添加一个账号"
              : active.kind === "authlib"
                ? active.serverUrl || "第三方登录"
                : "离线登录 · 默认 Steve / Alex 皮肤"}
          </Box>
        </Box>
        <Box sx={{ flex: 1, minHeight: 0, overflow: "auto" }}>
          {accounts.length === 0 ? (
            <Box sx={{ fontSize: 12.5, color: "text.secondary", py: 1 }}>还没有账号，点下面的「管理账号」添加一个。</Box>
          ) : (
            accounts.map((a) => (
              <Box
                key={a.id}
                role="button"
                tabIndex={0}
                aria-pressed={a.active}
                data-switching={switching === a.id ? "true" : undefined}
                onClick={() => void switchTo(a)}
                onKeyDown={activateOnKey(() => void switchTo(a))}
                sx={[
                  selectableRowSx(a.active),
                  { gap: 1, px: 1, py: 0.75, borderRadius: "10px" },
                  switching === a.id && { opacity: 0.55, pointerEvents: "none" },
                ]}
              >
                <Avatar name={a.username} size={30} accent={a.active} />
                <AccountRowText account={a} />
              </Box>
            ))
          )}
        </Box>
        {!active && <Box sx={{ fontSize: 12, color: "warning.main" }}>先去「管理账号」添加一个账号</Box>}
        {version && !version.launchable && (
          <Box sx={{ fontSize: 12, color: "warning.main" }}>这个版本还启动不了</Box>
        )}
        <Box sx={{ display: "flex", gap: 1 }}>
          <Button variant="outlined" onClick={onManageAccounts} sx={{ ...launchButtonStyle, flex: 1 }}>
            管理账号
          </Button>
          <Button
            variant="contained"
            disabled={button.disabled}
            onClick={onLaunch}
            data-testid="launch-button"
            sx={{ ...launchButtonStyle, flex: 1.25 }}
          >
            {button.label}
          </Button>
        </Box>
      </Box>
    </Box>
  );
}

function AccountSkinPreview({ skin }: { skin: SkinView }) {
  const box = useRef<HTMLDivElement | null>(null);
  const [height, setHeight] = useState(0);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    setHeight(el.clientHeight);
    if (typeof ResizeObserver !== "function") return;
    const ro = new ResizeObserver(() => setHeight(el.clientHeight));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  return (
    <Box
      ref={box}
      data-testid="skin-preview"
      sx={(t) => ({ position: "absolute", inset: 0, overflow: "hidden", backgroundColor: alpha(t.palette.primary.main, 0.14) })}
    >
      <LazySkinViewer skin={skin.skin} cape={skin.cape ?? null} model={skin.model} height={height || 220} />
    </Box>
  );
}

function SkinPlaceholder({ badge }: { badge: string | null }) {
  return (
    <Box
      data-testid="skin-placeholder"
      sx={(t) => ({
        position: "absolute",
        inset: 0,
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        backgroundColor: alpha(t.palette.primary.main, 0.14),
      })}
    >
      <Box
        aria-hidden
        sx={{
          width: 96,
          height: 96,
          opacity: 0.7,
          pointerEvents: "none",
          imageRendering: "pixelated",
          backgroundImage: "url(/skins/steve.png), url(/skins/steve.png)",
          backgroundSize: "768px 768px, 768px 768px",
          backgroundPosition: "-384px -96px, -96px -96px",
          backgroundRepeat: "no-repeat",
        }}
      />
      {badge && (
        <Chip size="small" label={badge} sx={{ position: "absolute", top: 10, left: 10 }} />
      )}
    </Box>
  );
}
