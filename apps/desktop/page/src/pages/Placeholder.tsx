import { useCallback, useEffect, useState, type ReactNode } from "react";
import { Box, Paper } from "@mui/material";
import { ErrorView } from "../command/ErrorView";
import { toAppError, type AppError } from "../command/appError";
import { DelayedLoading } from "../widgets/DelayedLoading";

type Load<T> = { state: "loading" } | { state: "done"; data: T } | { state: "failed"; error: AppError };

/** Runs one command for a page that is not built yet and shows its answer or its error. */
export function useProbe<T>(run: (force: boolean) => Promise<T>, fallbackTitle: string) {
  const [load, setLoad] = useState<Load<T>>({ state: "loading" });
  const go = useCallback(
    (force: boolean) => {
      let alive = true;
      setLoad({ state: "loading" });
      run(force).then(
        (data) => alive && setLoad({ state: "done", data }),
        (e) => alive && setLoad({ state: "failed", error: toAppError(e, fallbackTitle) }),
      );
      return () => {
        alive = false;
      };
    },
    [run, fallbackTitle],
  );
  useEffect(() => go(false), [go]);
  const [attempt, setAttempt] = useState(0);
  return {
    load,
    attempt,
    retry: () => {
      setAttempt((n) => n + 1);
      go(true);
    },
  };
}

export function Placeholder<T>({
  title,
  note,
  probe,
  render,
}: {
  title: string;
  note: string;
  probe: { load: Load<T>; retry: () => void; attempt: number };
  render: (data: T) => ReactNode;
}) {
  const { load, retry, attempt } = probe;
  return (
    <Box sx={{ flex: 1, display: "flex", flexDirection: "column", gap: 2, p: 3, minHeight: 0, overflow: "auto" }}>
      <Paper variant="outlined" sx={{ p: 2.5 }}>
        <Box sx={{ fontSize: 16, fontWeight: 600, mb: 0.5 }}>{title}</Box>
        <Box sx={{ fontSize: 13, color: "text.secondary" }}>{note}</Box>
      </Paper>
      <DelayedLoading loading={load.state === "loading"}>
        {load.state === "failed" && <ErrorView error={load.error} onRetry={retry} attempt={attempt} />}
        {load.state === "done" && <Box data-page-block="">{render(load.data)}</Box>}
      </DelayedLoading>
    </Box>
  );
}
