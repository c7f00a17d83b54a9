import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { Box } from "@mui/material";
import { pageMotion } from "../theme/tokens";
import { animateEnter, animateExit } from "./animations";

export function usePageSwap<K>(pageKey: K): { key: K; phase: "enter" | "exit" } {
  const [state, setState] = useState<{ key: K; phase: "enter" | "exit" }>({ key: pageKey, phase: "enter" });
  useEffect(() => {
    if (Object.is(pageKey, state.key)) {
      if (state.phase === "exit") setState({ key: state.key, phase: "enter" });
      return;
    }
    if (state.phase !== "exit") setState({ key: state.key, phase: "exit" });
    const timer = setTimeout(() => setState({ key: pageKey, phase: "enter" }), pageMotion.swap);
    return () => clearTimeout(timer);
    // The wait restarts on every change of pageKey; the phase flip itself must not restart it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pageKey, state.key]);
  return state;
}

export function PageTransition<K extends string>({
  pageKey,
  render,
  initial = true,
}: {
  pageKey: K;
  render: (key: K) => ReactNode;
  initial?: boolean;
}) {
  const { key, phase } = usePageSwap(pageKey);
  const ref = useRef<HTMLDivElement>(null);
  const firstKey = useRef(key);
  const changed = useRef(false);
  if (!Object.is(key, firstKey.current)) changed.current = true;

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    if (phase === "exit") return animateExit(el);
    if (initial || changed.current) return animateEnter(el);
    return undefined;
  }, [key, phase, initial]);

  return (
    <Box
      ref={ref}
      data-phase={phase}
      data-page={String(key)}
      sx={{
        display: "flex",
        flexDirection: "column",
        flex: 1,
        minHeight: 0,
        overflow: "clip",
        overflowClipMargin: "12px",
        pointerEvents: phase === "exit" ? "none" : undefined,
      }}
    >
      {render(key)}
    </Box>
  );
}
