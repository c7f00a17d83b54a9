import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { Box, Chip, Paper } from "@mui/material";
import { invoke } from "../../bridge/bridge";
import { ErrorView } from "../../command/ErrorView";
import { toAppError, type AppError } from "../../command/appError";
import { animateEnter } from "../../page/animations";
import { surfaceStyle } from "../../theme/buildTheme";
import { alpha } from "../../theme/colour";
import { AccountDetailCard } from "./AccountDetailCard";
import { AddAuthlibAccountForm, AddOfflineAccountForm } from "./AddAccountForms";
import { activateOnKey, selectableRowSx } from "./selectableRow";
import { activeAccountOf, avatarLetter, type AccountView } from "./types";

export const MONO = "ui-monospace, monospace";

/** Keeps a selection still in the list, else the active account, else the first, else none. */
export function nextSelection(list: AccountView[], selected: string | null): string | null {
  if (selected !== null && list.some((a) => a.id === selected)) return selected;
  return activeAccountOf(list)?.id ?? list[0]?.id ?? null;
}

export function AccountsPage({ onChanged }: { onChanged?: (active: AccountView | null) => void }) {
  const [list, setList] = useState<AccountView[]>([]);
  const [loadError, setLoadError] = useState<AppError | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [selected, setSelected] = useState<string | null>(null);
  const changed = useRef(onChanged);
  changed.current = onChanged;
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const reload = useCallback(async () => {
    try {
      const next = await invoke<AccountView[]>("account_list");
      if (!alive.current) return;
      setList(next);
      setLoadError(null);
      changed.current?.(activeAccountOf(next));
      setSelected((s) => nextSelection(next, s));
    } catch (e) {
      if (alive.current) setLoadError(toAppError(e, "读取账号失败"));
    } finally {
      if (alive.current) setLoaded(true);
    }
  }, []);

  useEffect(() => {
    void reload();
  }, [reload]);

  const root = useRef<HTMLDivElement | null>(null);
  useLayoutEffect(() => {
    if (loaded && root.current) return animateEnter(root.current);
  }, [loaded]);

  const shown = list.find((a) => a.id === selected) ?? activeAccountOf(list);

  return (
    <Box ref={root} sx={{ flex: 1, display: "flex", minHeight: 0 }}>
      <Box
        data-page-block="left"
        sx={(t) => ({
          width: 300,
          flexShrink: 0,
          display: "flex",
          flexDirection: "column",
          borderRight: `1px solid ${t.palette.divider}`,
          minHeight: 0,
          ...surfaceStyle(t),
        })}
      >
        <Box sx={{ px: 2, pt: 2, pb: 1, fontSize: 14, fontWeight: 600 }}>我的账号（{list.length}）</Box>
        <Box data-page-stagger="left" sx={{ flex: 1, overflow: "auto", px: 1, pb: 1 }}>
          {list.map((a) => (
            <AccountListItem key={a.id} account={a} selected={a.id === shown?.id} onSelect={() => setSelected(a.id)} />
          ))}
        </Box>
        {loaded && list.length === 0 && (
          <Box sx={{ px: 2, pb: 2, fontSize: 12.5, color: "text.secondary" }}>还没有账号，在右边添加一个。</Box>
        )}
      </Box>
      <Box sx={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column", minHeight: 0 }}>
        {loadError && <ErrorView error={loadError} sx={{ m: 2, mb: 0 }} />}
        {loaded && (
          <Box sx={{ flex: 1, overflow: "auto", p: 2, display: "flex", flexDirection: "column", gap: 2 }}>
            {shown ? (
              <AccountDetailCard account={shown} onReload={reload} />
            ) : (
              <Paper variant="outlined" sx={{ p: 2.5, fontSize: 13, color: "text.secondary" }}>
                在左边选一个账号，或直接在下面添加。
              </Paper>
            )}
            <AddOfflineAccountForm onAdded={reload} />
            <AddAuthlibAccountForm onAdded={reload} />
          </Box>
        )}
      </Box>
    </Box>
  );
}

function AccountListItem({ account, selected, onSelect }: { account: AccountView; selected: boolean; onSelect: () => void }) {
  return (
    <Box
      role="button"
      tabIndex={0}
      aria-pressed={selected}
      data-account-row={account.username}
      onClick={onSelect}
      onKeyDown={activateOnKey(onSelect)}
      sx={[selectableRowSx(selected), { gap: 1.25, px: 1.25, py: 1, mb: 0.5 }]}
    >
      <Avatar name={account.username} size={32} accent />
      <AccountRowText account={account} />
    </Box>
  );
}

/** The name with its kind and active chips, and an authentication server's address below. */
export function AccountRowText({ account }: { account: AccountView }) {
  return (
    <Box sx={{ minWidth: 0, flex: 1 }}>
      <Box sx={{ display: "flex", alignItems: "center", gap: 0.75, minWidth: 0 }}>
        <Box sx={{ fontSize: 13.5, fontWeight: 600, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
          {account.username}
        </Box>
        <Chip size="small" label={account.kind === "offline" ? "离线" : "第三方"} />
        {account.active && <Chip size="small" color="primary" label="使用中" />}
      </Box>
      {account.kind === "authlib" && account.serverUrl && (
        <Box sx={{ fontFamily: MONO, fontSize: 11, color: "text.secondary", overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
          {account.serverUrl}
        </Box>
      )}
    </Box>
  );
}

export function Avatar({ name, size, accent }: { name: string; size: number; accent: boolean }) {
  return (
    <Box
      aria-hidden
      sx={(t) => ({
        width: size,
        height: size,
        flexShrink: 0,
        borderRadius: "8px",
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        fontWeight: 700,
        fontSize: size * 0.45,
        backgroundColor: accent ? t.palette.primary.main : alpha(t.palette.text.primary, 0.1),
        color: accent ? t.palette.primary.contrastText : t.palette.text.primary,
      })}
    >
      {avatarLetter(name)}
    </Box>
  );
}

export default AccountsPage;
