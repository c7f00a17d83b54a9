import { useState, type FormEvent } from "react";
import { Box, Button, Checkbox, FormControlLabel, Paper, TextField } from "@mui/material";
import { invoke } from "../../bridge/bridge";
import { errorLine, toAppError, type AppError } from "../../command/appError";
import type { AuthlibLoginOutcome, AuthlibProfile } from "./types";

export const AUTH_SERVER_PLACEHOLDER = "https://littleskin.cn/api/yggdrasil";

function FormCard({ title, children, onSubmit }: { title: string; children: React.ReactNode; onSubmit: () => void }) {
  const submit = (e: FormEvent) => {
    e.preventDefault();
    onSubmit();
  };
  return (
    <Paper variant="outlined" component="form" onSubmit={submit} noValidate sx={{ p: 2, display: "flex", flexDirection: "column", gap: 1.5 }}>
      <Box sx={{ fontSize: 14, fontWeight: 600 }}>{title}</Box>
      {children}
    </Paper>
  );
}

export function AddOfflineAccountForm({ onAdded }: { onAdded: () => Promise<void> }) {
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<AppError | null>(null);
  const trimmed = name.trim();

  const submit = async () => {
    if (busy || trimmed === "") return;
    setBusy(true);
    setError(null);
    try {
      await invoke("account_add_offline", { name: trimmed });
      setName("");
      await onAdded();
    } catch (e) {
      setError(toAppError(e, "添加失败"));
    } finally {
      setBusy(false);
    }
  };

  return (
    <FormCard title="添加离线账号" onSubmit={() => void submit()}>
      <Box sx={{ display: "flex", gap: 1, alignItems: "flex-start" }}>
        <TextField
          size="small"
          label="玩家名"
          placeholder="Steve"
          value={name}
          onChange={(e) => setName(e.target.value)}
          error={!!error}
          helperText={error ? errorLine(error) : "3–16 位字母、数字或下划线，不用密码"}
          sx={{ flex: 1 }}
        />
        <Button type="submit" variant="contained" disabled={busy || trimmed === ""} sx={{ mt: "1px" }}>
          {busy ? "添加中…" : "添加"}
        </Button>
      </Box>
    </FormCard>
  );
}

export function AddAuthlibAccountForm({ onAdded }: { onAdded: () => Promise<void> }) {
  const [server, setServer] = useState("");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [remember, setRemember] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<AppError | null>(null);
  const [choice, setChoice] = useState<{ profiles: AuthlibProfile[]; serverUrl: string } | null>(null);

  const canSubmit = !busy && server.trim() !== "" && email.trim() !== "" && password !== "";

  const login = async (profileId: string | null) => {
    setBusy(true);
    setError(null);
    try {
      const outcome = await invoke<AuthlibLoginOutcome>("account_add_authlib", {
        serverUrl: server.trim(),
        email: email.trim(),
        password,
        profileId,
        rememberPassword: remember,
      });
      if (outcome && outcome.outcome === "needProfile") {
        setChoice({ profiles: outcome.profiles, serverUrl: outcome.serverUrl });
      } else {
        setPassword("");
        setChoice(null);
        await onAdded();
      }
    } catch (e) {
      setError(toAppError(e, "登录失败"));
    } finally {
      setBusy(false);
    }
  };

  if (choice) {
    return (
      <Paper variant="outlined" sx={{ p: 2, display: "flex", flexDirection: "column", gap: 1.5 }}>
        <Box sx={{ fontSize: 14, fontWeight: 600, overflowWrap: "anywhere" }}>选择角色（{choice.serverUrl}）</Box>
        <Box sx={{ display: "flex", gap: 1, flexWrap: "wrap" }}>
          {choice.profiles.map((p) => (
            <Button key={p.id} variant="outlined" disabled={busy} onClick={() => void login(p.id)}>
              {p.name}
            </Button>
          ))}
        </Box>
        <Box>
          <Button size="small" onClick={() => setChoice(null)}>
            返回
          </Button>
        </Box>
      </Paper>
    );
  }

  return (
    <FormCard title="添加第三方账号" onSubmit={() => canSubmit && void login(null)}>
      <TextField
        size="small"
        label="认证服务器"
        placeholder={AUTH_SERVER_PLACEHOLDER}
        value={server}
        onChange={(e) => setServer(e.target.value)}
        error={!!error}
      />
      <TextField size="small" label="邮箱" value={email} onChange={(e) => setEmail(e.target.value)} error={!!error} />
      <TextField
        size="small"
        label="密码"
        type="password"
        value={password}
        onChange={(e) => setPassword(e.target.value)}
        error={!!error}
        helperText={error ? errorLine(error) : " "}
      />
      <FormControlLabel
        control={<Checkbox size="small" checked={remember} onChange={(e) => setRemember(e.target.checked)} />}
        label="记住密码（之后可以一键刷新登录，不用重新输）"
        sx={{ "& .MuiFormControlLabel-label": { fontSize: 13 } }}
      />
      <Box>
        <Button type="submit" variant="contained" disabled={!canSubmit}>
          {busy ? "登录中…" : "登录"}
        </Button>
      </Box>
    </FormCard>
  );
}
