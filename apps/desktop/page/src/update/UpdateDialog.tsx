import { useState, type ReactNode } from "react";
import {
  Box,
  Button,
  Checkbox,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  FormControlLabel,
  IconButton,
  LinearProgress,
} from "@mui/material";
import CloseRoundedIcon from "@mui/icons-material/CloseRounded";
import SystemUpdateAltRoundedIcon from "@mui/icons-material/SystemUpdateAltRounded";
import { ErrorView } from "../command/ErrorView";
import { LoadingIndicator } from "../page/LoadingIndicator";
import { launchButtonStyle } from "../providers/launch";
import { useUpdateActions, useUpdateView, type UpdatePhase, type UpdateStatus } from "../providers/update";
import { alpha } from "../theme/colour";
import { formatBytes, formatEta, formatSpeed } from "../widgets/format";

const PHASE_TITLES: Partial<Record<UpdatePhase, string>> = {
  downloading: "正在下载更新",
  verifying: "正在校验文件",
  ready: "准备就绪",
  failed: "更新失败",
  upToDate: "已是最新",
};

export function updateDialogTitle(v: UpdateStatus): string {
  if (v.forced) return v.forceTitle || "必须更新";
  if (v.phase === "available") return `发现新版本 ${v.latestVersion ?? ""}`.trim();
  return PHASE_TITLES[v.phase] ?? "检查更新";
}

/** The notes list of the view, or the single text shown when that list is empty. */
export function updateNotes(v: UpdateStatus): { items: string[]; text: string | null } {
  const items =
    (v.forced
      ? v.forceChangelog
      : v.phase === "available" || v.phase === "downloading" || v.phase === "ready"
        ? v.changelog
        : []) ?? [];
  if (items.length > 0) return { items, text: null };
  return { items: [], text: (v.forced ? v.forceNotes : v.notes) || null };
}

const percentOf = (v: UpdateStatus) => Math.round(v.fraction * 100);

export function UpdateDialog() {
  const { view, open } = useUpdateView();
  const actions = useUpdateActions();
  const [ignore, setIgnore] = useState(false);
  if (!view) return null;
  const forced = view.forced;
  const phase = view.phase;

  const close = () => {
    if (forced) return;
    if (ignore && view.latestVersion) {
      setIgnore(false);
      void actions.skip();
    } else {
      actions.closeDialog();
    }
  };

  const notes = updateNotes(view);
  const small = { fontSize: 12, color: "text.secondary" } as const;
  const btn = launchButtonStyle;

  let buttons: ReactNode = null;
  switch (phase) {
    case "upToDate":
      buttons = (
        <Button variant="outlined" sx={btn} onClick={actions.closeDialog}>
          关闭
        </Button>
      );
      break;
    case "available":
      buttons = (
        <>
          {!forced && (
            <Button variant="text" sx={btn} onClick={actions.closeDialog}>
              稍后
            </Button>
          )}
          <Button variant="contained" sx={btn} autoFocus onClick={() => void actions.download()}>
            下载更新
          </Button>
        </>
      );
      break;
    case "downloading":
      buttons = (
        <>
          <Box sx={{ fontSize: 13, fontWeight: 600, mr: "auto", fontVariantNumeric: "tabular-nums" }}>
            {percentOf(view)}%
          </Box>
          <Button variant="outlined" sx={btn} onClick={() => void actions.cancel()}>
            取消
          </Button>
        </>
      );
      break;
    case "ready":
      buttons = (
        <>
          {!forced && (
            <Button variant="text" sx={btn} onClick={actions.closeDialog}>
              稍后
            </Button>
          )}
          <Button variant="contained" sx={btn} onClick={() => void actions.apply()}>
            立即更新
          </Button>
        </>
      );
      break;
    case "failed":
      buttons = (
        <>
          {!forced && (
            <Button variant="text" sx={btn} onClick={actions.closeDialog}>
              关闭
            </Button>
          )}
          <Button variant="contained" sx={btn} onClick={() => void actions.check(false)}>
            重试
          </Button>
        </>
      );
      break;
    case "applying":
      buttons = <Box sx={{ ...small, fontSize: 12.5 }}>正在重启，请稍候…</Box>;
      break;
    case "idle":
      buttons = (
        <Button variant="contained" sx={btn} onClick={() => void actions.check(false)}>
          检查更新
        </Button>
      );
      break;
    default:
      buttons = null;
  }

  return (
    <Dialog
      open={forced || open}
      onClose={close}
      maxWidth="xs"
      fullWidth
      aria-labelledby="update-dialog-title"
      data-testid="update-dialog"
    >
      <DialogTitle id="update-dialog-title" sx={{ display: "flex", alignItems: "center", gap: "10px", pr: 6 }}>
        <SystemUpdateAltRoundedIcon sx={{ color: (t) => t.palette.brand.ink }} />
        <Box component="span" sx={{ fontSize: 16, fontWeight: 600 }}>
          {updateDialogTitle(view)}
        </Box>
        {!forced && (
          <IconButton aria-label="关闭" size="small" onClick={close} sx={{ position: "absolute", right: 12, top: 12 }}>
            <CloseRoundedIcon fontSize="small" />
          </IconButton>
        )}
      </DialogTitle>
      <DialogContent sx={{ display: "flex", flexDirection: "column", gap: "12px" }}>
        {forced && (
          <Box
            sx={{ p: "10px 12px", borderRadius: "12px", backgroundColor: (t) => alpha(t.palette.warning.main, 0.08) }}
          >
            <Box sx={{ fontSize: 13, fontWeight: 700 }}>这个版本必须更新后才能继续使用</Box>
            {view.forceNotes && <Box sx={{ ...small, mt: "4px", whiteSpace: "pre-wrap" }}>{view.forceNotes}</Box>}
          </Box>
        )}
        {!forced && phase === "available" && (
          <Box sx={{ fontSize: 13 }}>
            {view.currentVersion} → {view.latestVersion}
            {view.belowMinSupported && " · 当前版本太旧，建议尽快更新"}
            {view.critical && " · 这是一次重要更新"}
          </Box>
        )}
        {notes.items.length > 0 ? (
          <Box
            component="ul"
            data-testid="update-notes"
            sx={{
              m: 0,
              pl: "20px",
              pr: "8px",
              py: "8px",
              maxHeight: 168,
              overflowY: "auto",
              border: 1,
              borderColor: "divider",
              borderRadius: "10px",
              fontSize: 12.5,
              lineHeight: 1.7,
            }}
          >
            {notes.items.map((n, i) => (
              <li key={i}>{n}</li>
            ))}
          </Box>
        ) : (
          notes.text && <Box sx={{ fontSize: 12.5, lineHeight: 1.7, whiteSpace: "pre-wrap" }}>{notes.text}</Box>
        )}
        {(phase === "downloading" || phase === "verifying") && (
          <Box>
            <LinearProgress
              variant="determinate"
              value={percentOf(view)}
              aria-label="更新进度"
              sx={{ height: 6, borderRadius: 999 }}
            />
            <Box sx={{ display: "flex", mt: "6px", ...small, fontVariantNumeric: "tabular-nums" }}>
              <Box>
                {phase === "verifying"
                  ? "校验中"
                  : `${formatBytes(view.doneBytes)} / ${formatBytes(view.totalBytes)}`}
              </Box>
              <Box sx={{ flex: 1 }} />
              {phase === "downloading" && (
                <Box>
                  {formatSpeed(view.speedBps)}
                  {view.etaSeconds != null && ` · 剩余 ${formatEta(view.etaSeconds)}`}
                </Box>
              )}
            </Box>
          </Box>
        )}
        {!forced && phase === "ready" && (
          <Box sx={{ ...small, fontSize: 12.5 }}>不用现在点。关掉启动器之后，下次打开会自动完成更新。</Box>
        )}
        {phase === "upToDate" && <Box sx={{ fontSize: 13 }}>已是最新版本（{view.currentVersion}）</Box>}
        {phase === "checking" && (
          <Box sx={{ display: "flex", justifyContent: "center", py: "12px" }}>
            <LoadingIndicator />
          </Box>
        )}
        {phase === "failed" && view.error && <ErrorView variant="banner" error={view.error} />}
        {!forced && phase === "available" && (
          <FormControlLabel
            control={<Checkbox size="small" checked={ignore} onChange={(e) => setIgnore(e.target.checked)} />}
            label="忽略此版本"
            slotProps={{ typography: { sx: { fontSize: 12.5 } } }}
          />
        )}
      </DialogContent>
      {buttons && <DialogActions sx={{ px: 3, pb: 2.5, gap: "8px" }}>{buttons}</DialogActions>}
    </Dialog>
  );
}
