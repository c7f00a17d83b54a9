import { useEffect, useRef, useState, type ReactNode } from "react";
import { Box } from "@mui/material";
import { LoadingIndicator } from "../page/LoadingIndicator";
import { loadingGate } from "../theme/tokens";

export interface GateState {
  phase: "idle" | "waiting" | "showing";
  waitingSince: number | null;
  shownSince: number | null;
}

export const IDLE_GATE: GateState = { phase: "idle", waitingSince: null, shownSince: null };

/** One step of the loading gate at time `now`; returns the new state and the next wake-up (ms) if any. */
export function stepGate(s: GateState, loading: boolean, now: number): { state: GateState; wakeIn: number | null } {
  let state = s;
  if (loading) {
    if (s.phase === "idle") state = { phase: "waiting", waitingSince: now, shownSince: null };
    else if (s.phase === "waiting" && now - (s.waitingSince ?? now) >= loadingGate.showDelay)
      state = { phase: "showing", waitingSince: s.waitingSince, shownSince: now };
  } else if (s.phase === "waiting") {
    state = IDLE_GATE;
  } else if (s.phase === "showing" && now - (s.shownSince ?? now) >= loadingGate.minStay) {
    state = IDLE_GATE;
  }
  let wakeIn: number | null = null;
  if (loading && state.phase === "waiting") wakeIn = loadingGate.showDelay - (now - (state.waitingSince ?? now));
  else if (!loading && state.phase === "showing") wakeIn = loadingGate.minStay - (now - (state.shownSince ?? now));
  return { state, wakeIn: wakeIn !== null && wakeIn > 0 ? wakeIn : null };
}

export function DelayedLoading({ loading, children }: { loading: boolean; children?: ReactNode }) {
  const gate = useRef<GateState>(IDLE_GATE);
  const [showing, setShowing] = useState(false);

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const step = () => {
      const { state, wakeIn } = stepGate(gate.current, loading, performance.now());
      gate.current = state;
      setShowing(state.phase === "showing");
      if (wakeIn !== null) timer = setTimeout(step, wakeIn);
    };
    step();
    return () => clearTimeout(timer);
  }, [loading]);

  if (showing) {
    return (
      <Box sx={{ flex: 1, display: "flex", alignItems: "center", justifyContent: "center", minHeight: 0 }}>
        <LoadingIndicator />
      </Box>
    );
  }
  return <>{children}</>;
}
