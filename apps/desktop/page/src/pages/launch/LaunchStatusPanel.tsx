import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { Box, Collapse, Tooltip } from "@mui/material";
import type { Theme } from "@mui/material/styles";
import { keyframes } from "@emotion/react";
import { CollapseBox } from "../../widgets/CollapseBox";
import { alpha } from "../../theme/colour";
import { pulseMotion } from "../../theme/tokens";
import { animationsEnabled } from "../../theme/uiPrefs";
import type { LaunchPhase, LaunchStatus } from "../../providers/launch";
import { formatElapsed } from "./format";

export const STRIP_EXPIRE_MS = 5000;
export const STRIP_REMOVE_MS = 400;
const DISMISSED_LIMIT = 64;

/** Sessions whose ended strip has expired; kept while the page is loaded. */
export const dismissedLaunchSessions = new Set<string>();

const TEXTS: Record<LaunchPhase, string> = {
  preparing: "正在启动",
  running: "游戏运行中",
  failed: "启动失败",
  exited: "游戏已关闭",
  cancelled: "游戏已关闭",
};

function toneOf(phase: LaunchPhase, t: Theme): string {
  if (phase === "failed") return t.palette.error.main;
  if (phase === "running") return t.palette.success.main;
  return t.palette.brand.ink;
}

const pulse = keyframes`
  0%, 100% { opacity: 1; }
  50% { opacity: ${pulseMotion.minOpacity}; }
`;

function detailOf(status: LaunchStatus | null, phase: LaunchPhase | null): string {
  if (!status) return "";
  if (phase === "running" && status.javaPath) {
    return status.javaMajor != null ? `Java ${status.javaMajor} · ${status.javaPath}` : status.javaPath;
  }
  if (phase === "failed") return status.message;
  return "";
}

export function LaunchStatusPanel({ status, starting }: { status: LaunchStatus | null; starting: boolean }) {
  const phase: LaunchPhase | null = status?.phase ?? (starting ? "preparing" : null);
  const session = status?.sessionId ?? null;

  // Whether the session had already expired when it was first shown here: then nothing renders.
  const [seen, setSeen] = useState<{ session: string | null; dismissed: boolean }>(() => ({
    session,
    dismissed: session !== null && dismissedLaunchSessions.has(session),
  }));
  if (seen.session !== session) setSeen({ session, dismissed: session !== null && dismissedLaunchSessions.has(session) });

  const [expired, setExpired] = useState(false);
  const [removed, setRemoved] = useState(false);
  useEffect(() => {
    setExpired(false);
    setRemoved(false);
    if (!session || (phase !== "exited" && phase !== "cancelled")) return;
    const delay = dismissedLaunchSessions.has(session) ? 0 : STRIP_EXPIRE_MS;
    const timer = setTimeout(() => {
      if (dismissedLaunchSessions.size > DISMISSED_LIMIT) dismissedLaunchSessions.clear();
      dismissedLaunchSessions.add(session);
      setExpired(true);
    }, delay);
    return () => clearTimeout(timer);
  }, [session, phase]);
  useEffect(() => {
    if (!expired) return;
    const timer = setTimeout(() => setRemoved(true), STRIP_REMOVE_MS);
    return () => clearTimeout(timer);
  }, [expired]);

  const durationMs = status?.durationMs ?? 0;
  const hasStatus = status !== null;
  const [elapsed, setElapsed] = useState(durationMs);
  useEffect(() => {
    setElapsed(hasStatus ? durationMs : 0);
    if (phase !== "running") return;
    const timer = setInterval(() => setElapsed((e) => e + 1000), 1000);
    return () => clearInterval(timer);
  }, [session, phase, durationMs, hasStatus]);

  const text = useRef<HTMLDivElement | null>(null);
  useLayoutEffect(() => {
    const el = text.current;
    if (!el || !phase || typeof el.animate !== "function" || !animationsEnabled()) return;
    const a = el.animate([{ opacity: 0 }, { opacity: 1 }], { duration: 160, easing: "ease-out" });
    return () => a.cancel();
  }, [phase]);

  if (removed || seen.dismissed) return null;
  const open = phase !== null && !expired;
  const detail = detailOf(status, phase);
  let time = "";
  if (phase === "running") time = `已运行 ${formatElapsed(elapsed)}`;
  else if ((phase === "exited" || phase === "cancelled") && elapsed > 0) time = formatElapsed(elapsed);
  const shown = phase ?? "preparing";
  const pulsing = phase === "preparing" && animationsEnabled();

  return (
    <Collapse in={open} timeout="auto" data-testid="launch-status" data-phase={phase ?? ""}>
      <Box
        sx={(t) => ({
          borderRadius: "12px",
          px: 1.5,
          py: 1,
          mb: 1.5,
          backgroundColor: alpha(toneOf(shown, t), 0.07),
        })}
      >
        <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
          {(shown === "running" || shown === "failed") && (
            <Box sx={(t) => ({ width: 7, height: 7, borderRadius: "50%", backgroundColor: toneOf(shown, t), flexShrink: 0 })} />
          )}
          <Box
            ref={text}
            key={shown}
            sx={(t) => ({
              fontSize: 13,
              fontWeight: 600,
              color: toneOf(shown, t),
              animation: pulsing ? `${pulse} ${pulseMotion.duration}ms ease-in-out infinite` : undefined,
            })}
          >
            {TEXTS[shown]}
          </Box>
          <Box sx={{ flex: 1 }} />
          {time && <Box sx={{ fontSize: 12, color: "text.secondary", fontVariantNumeric: "tabular-nums" }}>{time}</Box>}
        </Box>
        <CollapseBox open={detail !== ""}>
          <Tooltip title={detail}>
            <Box
              sx={{
                fontSize: 11.5,
                mt: 0.5,
                overflowWrap: "anywhere",
                color: shown === "failed" ? "error.main" : "text.secondary",
              }}
            >
              {detail}
            </Box>
          </Tooltip>
        </CollapseBox>
      </Box>
    </Collapse>
  );
}
