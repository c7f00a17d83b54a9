import { useEffect, useRef, useState } from "react";
import { Box, Button, Chip, Paper, ToggleButton, ToggleButtonGroup, Tooltip } from "@mui/material";
import { invoke } from "../../bridge/bridge";
import { ErrorView } from "../../command/ErrorView";
import { toAppError, type AppError } from "../../command/appError";
import { LoadingIndicator } from "../../page/LoadingIndicator";
import { alpha } from "../../theme/colour";
import { LazySkinViewer } from "./LazySkinViewer";
import type { AccountView, SkinModel, SkinView } from "./types";

const MONO = "ui-monospace, monospace";

export function AccountDetailCard({ account, onReload }: { account: AccountView; onReload: () => Promise<void> }) {
  const [skin, setSkin] = useState<SkinView | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<AppError | null>(null);
  const [armed, setArmed] = useState(false);
  const [switching, setSwitching] = useState(false);
  const shownId = useRef(account.id);
  shownId.current = account.id;

  const askSkin = async (id: string) => {
    try {
      const s = await invoke<SkinView>("skin_current", { accountId: id });
      if (shownId.current === id) setSkin(s);
    } catch {
      // The box keeps its loading indicator; the rest of the card works.
    }
  };

  useEffect(() => {
    setSkin(null);
    setArmed(false);
    void askSkin(account.id);
    // Only a change of the shown account asks again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [account.id]);

  const action = async (command: string) => {
    setBusy(true);
    setError(null);
    try {
      await invoke(command, { id: account.id });
      await onReload();
    } catch (e) {
      setError(toAppError(e, "操作失败"));
    } finally {
      setBusy(false);
    }
  };

  const model: SkinModel = account.skinModel ?? skin?.model ?? "default";
  const chooseModel = async (next: SkinModel | null) => {
    if (next === null || next === model) return;
    const id = account.id;
    setSwitching(true);
    setError(null);
    try {
      await invoke("account_set_skin_model", { id, model: next });
      const s = await invoke<SkinView>("skin_current", { accountId: id });
      if (shownId.current === id) setSkin(s);
      await onReload();
    } catch (e) {
      setError(toAppError(e, "设置默认皮肤失败"));
    } finally {
      setSwitching(false);
    }
  };

  const offline = account.kind === "offline";
  const refreshTip = account.hasPassword ? "刷新登录凭据" : "登录时没存密码，不能刷新";

  return (
    <Paper variant="outlined" data-testid="account-detail" sx={{ p: 2, display: "flex", gap: 2.5, flexWrap: "wrap" }}>
      <Box
        data-testid="skin-box"
        sx={(t) => ({
          width: 220,
          height: 240,
          flexShrink: 0,
          borderRadius: "14px",
          overflow: "hidden",
          display: "flex",
          alignItems: "center",
          justifyContent: "center",
          backgroundColor: alpha(t.palette.primary.main, 0.14),
        })}
      >
        {skin ? <LazySkinViewer skin={skin.skin} cape={skin.cape ?? null} model={skin.model} height={240} /> : <LoadingIndicator />}
      </Box>
      <Box sx={{ flex: 1, minWidth: 240, display: "flex", flexDirection: "column", gap: 1 }}>
        <Box sx={{ display: "flex", alignItems: "center", gap: 1, flexWrap: "wrap" }}>
          <Box sx={{ fontSize: 18, fontWeight: 700 }}>{account.username}</Box>
          <Chip size="small" label={offline ? "离线登录" : "第三方登录"} />
          {account.active && <Chip size="small" color="primary" label="使用中" />}
        </Box>
        <Box sx={{ fontSize: 12.5, color: "text.secondary", overflowWrap: "anywhere" }}>UUID：{account.uuid}</Box>
        {!offline && (
          <>
            <Box sx={{ fontSize: 12.5, color: "text.secondary" }}>
              服务器：
              <Box component="span" sx={{ fontFamily: MONO, overflowWrap: "anywhere" }}>
                {account.serverUrl || "—"}
              </Box>
            </Box>
            <Box sx={{ fontSize: 12.5, color: "text.secondary" }}>
              邮箱：{account.email || "—"}
              {!account.hasPassword && "（未保存密码，不能刷新）"}
            </Box>
          </>
        )}
        {offline && (
          <Box sx={{ mt: 0.5 }}>
            <Box sx={{ fontSize: 12.5, fontWeight: 600, mb: 0.5 }}>默认皮肤</Box>
            <ToggleButtonGroup
              exclusive
              size="small"
              value={model}
              disabled={busy || switching}
              onChange={(_, v: SkinModel | null) => void chooseModel(v)}
              aria-label="默认皮肤"
            >
              <ToggleButton value="default">Steve</ToggleButton>
              <ToggleButton value="slim">Alex</ToggleButton>
            </ToggleButtonGroup>
            <Box sx={{ fontSize: 11.5, color: "text.secondary", mt: 0.75, lineHeight: 1.6 }}>
              离线皮肤靠启动参数里的 UUID 区分模型；切换后进入游戏的 UUID 会变， 单人存档里的玩家数据可能对不上。
            </Box>
          </Box>
        )}
        {error && <ErrorView error={error} />}
        <Box sx={{ display: "flex", gap: 1, flexWrap: "wrap", mt: "auto", pt: 1 }}>
          {!account.active && (
            <Button variant="contained" disabled={busy} onClick={() => void action("account_set_active")}>
              切换到这个账号
            </Button>
          )}
          {!offline && (
            <Tooltip title={refreshTip}>
              <span>
                <Button variant="outlined" disabled={busy || !account.hasPassword} onClick={() => void action("account_refresh")}>
                  刷新登录
                </Button>
              </span>
            </Tooltip>
          )}
          <Tooltip title={armed ? "再点一次确认删除" : "删除账号"}>
            <span>
              <Button
                variant="outlined"
                color={armed ? "error" : "inherit"}
                disabled={busy}
                onClick={() => {
                  if (!armed) setArmed(true);
                  else void action("account_remove").finally(() => setArmed(false));
                }}
              >
                {armed ? "确认删除？" : "删除"}
              </Button>
            </span>
          </Tooltip>
        </Box>
      </Box>
    </Paper>
  );
}
