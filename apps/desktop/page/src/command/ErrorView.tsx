import type { ReactNode } from "react";
import { keyframes } from "@emotion/react";
import { Box, Button, Tooltip } from "@mui/material";
import type { SxProps, Theme } from "@mui/material/styles";
import ErrorRoundedIcon from "@mui/icons-material/ErrorRounded";
import WarningAmberRoundedIcon from "@mui/icons-material/WarningAmberRounded";
import InfoOutlinedIcon from "@mui/icons-material/InfoOutlined";
import { alpha } from "../theme/colour";
import type { AppError } from "./appError";

export interface ErrorViewProps {
  variant?: "banner" | "inline" | "page";
  severity?: "error" | "warning" | "info";
  error?: AppError | null;
  title?: string;
  message?: string;
  hint?: string;
  onRetry?: () => void;
  /** How many retries have failed so far: shown, so that a retry that fails at once visibly did something. */
  attempt?: number;
  action?: ReactNode;
  children?: ReactNode;
  sx?: SxProps<Theme>;
}

const ICONS = { error: ErrorRoundedIcon, warning: WarningAmberRoundedIcon, info: InfoOutlinedIcon };

export function HintLine({ hint }: { hint: string }) {
  return (
    <Box sx={{ fontSize: 11.5, color: "text.secondary", mt: "4px" }}>
      <Box component="span" sx={{ color: (t) => t.palette.brand.ink, fontWeight: 600 }}>
        建议：
      </Box>
      {hint}
    </Box>
  );
}

// Each new failed attempt fades its line in again, so that even an instant failure shows.
const attemptFlash = keyframes`from { opacity: 0.15; } to { opacity: 1; }`;

export function attemptText(attempt: number): string {
  return `已重试 ${attempt} 次，仍然没有成功`;
}

export function ErrorView({
  variant = "banner",
  severity = "error",
  error,
  title: titleProp,
  message: messageProp,
  hint: hintProp,
  onRetry,
  attempt = 0,
  action,
  children,
  sx,
}: ErrorViewProps) {
  const attemptLine =
    attempt > 0 ? (
      <Box key={attempt} data-testid="retry-attempt" sx={{ fontSize: 11.5, color: "text.secondary", animation: `${attemptFlash} 600ms ease` }}>
        {attemptText(attempt)}
      </Box>
    ) : null;
  const title = error?.title ?? titleProp ?? "出错了";
  const message = error?.message ?? messageProp;
  const hint = error?.hint ?? hintProp;
  const showRetry = !!onRetry && (!error || error.retryable === true);
  const Icon = ICONS[severity];
  const tint = (t: Theme) => alpha(t.palette[severity].main, severity === "warning" ? 0.08 : 0.07);
  const colour = (t: Theme) => t.palette[severity].main;

  if (variant === "inline") {
    return (
      <Box
        role="alert"
        sx={[
          { display: "flex", alignItems: "center", gap: "8px", py: "6px", px: "14px", backgroundColor: tint, minWidth: 0 },
          ...(Array.isArray(sx) ? sx : [sx]),
        ]}
      >
        <Icon sx={{ fontSize: 16, color: colour, flexShrink: 0 }} />
        <Box sx={{ fontSize: 12, fontWeight: 500, flexShrink: 0 }}>{title}</Box>
        {attemptLine}
        {message && (
          <Tooltip title={message}>
            <Box
              sx={{
                fontSize: 11.5,
                color: "text.secondary",
                whiteSpace: "nowrap",
                overflow: "hidden",
                textOverflow: "ellipsis",
                minWidth: 0,
              }}
            >
              {message}
            </Box>
          </Tooltip>
        )}
        <Box sx={{ flex: 1 }} />
        {action}
        {showRetry && (
          <Button size="small" variant="text" onClick={onRetry}>
            重试
          </Button>
        )}
      </Box>
    );
  }

  if (variant === "page") {
    return (
      <Box
        role="alert"
        sx={[
          {
            display: "flex",
            flexDirection: "column",
            alignItems: "center",
            justifyContent: "center",
            textAlign: "center",
            flex: 1,
            py: "32px",
            px: "24px",
          },
          ...(Array.isArray(sx) ? sx : [sx]),
        ]}
      >
        <Box
          sx={{
            width: 44,
            height: 44,
            borderRadius: "50%",
            backgroundColor: tint,
            display: "flex",
            alignItems: "center",
            justifyContent: "center",
            mb: "12px",
          }}
        >
          <Icon sx={{ fontSize: 24, color: colour }} />
        </Box>
        <Box sx={{ fontSize: 15, fontWeight: 600 }}>{title}</Box>
        {message && (
          <Box
            sx={{ fontSize: 12.5, color: "text.secondary", maxWidth: 520, lineHeight: 1.7, wordBreak: "break-all", mt: "4px" }}
          >
            {message}
          </Box>
        )}
        {hint && (
          <Box sx={{ maxWidth: 520 }}>
            <HintLine hint={hint} />
          </Box>
        )}
        {attemptLine && <Box sx={{ mt: "6px" }}>{attemptLine}</Box>}
        {(action || showRetry) && (
          <Box sx={{ display: "flex", gap: "8px", mt: "16px" }}>
            {action}
            {showRetry && (
              <Button size="small" variant="contained" onClick={onRetry}>
                重试
              </Button>
            )}
          </Box>
        )}
        {children}
      </Box>
    );
  }

  return (
    <Box
      role="alert"
      sx={[
        {
          display: "flex",
          flexWrap: "wrap",
          gap: "10px",
          py: "10px",
          px: "12px",
          borderRadius: "16px",
          backgroundColor: tint,
        },
        ...(Array.isArray(sx) ? sx : [sx]),
      ]}
    >
      <Icon sx={{ fontSize: 18, color: colour, mt: "2px" }} />
      <Box sx={{ flex: 1, minWidth: 160 }}>
        <Box sx={{ fontSize: 12.5, fontWeight: 600, lineHeight: 1.6 }}>{title}</Box>
        {message && (
          <Box sx={{ fontSize: 12, color: "text.secondary", lineHeight: 1.7, wordBreak: "break-all" }}>{message}</Box>
        )}
        {hint && <HintLine hint={hint} />}
        {attemptLine}
        {children}
      </Box>
      {(action || showRetry) && (
        <Box sx={{ display: "flex", alignItems: "center", gap: "8px", ml: "auto" }}>
          {action}
          {showRetry && (
            <Button size="small" variant="contained" onClick={onRetry}>
              重试
            </Button>
          )}
        </Box>
      )}
    </Box>
  );
}
