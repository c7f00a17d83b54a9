import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { Box, LinearProgress } from "@mui/material";
import { cachedCommand, peekCachedCommand } from "../../command/cache";
import { ErrorView } from "../../command/ErrorView";
import { toAppError, type AppError } from "../../command/appError";
import { LoadingIndicator } from "../../page/LoadingIndicator";
import { animateEnter } from "../../page/animations";
import { useInstallDoneCount } from "../../providers/download";
import { InstallPanel } from "./InstallPanel";
import { VersionTree } from "./VersionTree";
import { isInstalledInList, type VersionListView } from "./versionList";

/** The section "game": the version tree, from the cache at once, with the install panel beside it. */
export function GameDownloadView() {
  const [list, setList] = useState<VersionListView | null>(() => peekCachedCommand<VersionListView>("version_list") ?? null);
  const [loading, setLoading] = useState(false);
  const [refreshing, setRefreshing] = useState(false);
  const [error, setError] = useState<AppError | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const shown = useRef(list);
  shown.current = list;
  const seq = useRef(0);
  const alive = useRef(true);
  const arrived = useRef(false);
  const [animateKey, setAnimateKey] = useState(0);
  const box = useRef<HTMLDivElement>(null);

  const load = useCallback((force: boolean) => {
    const mine = ++seq.current;
    setError(null);
    if (shown.current) setRefreshing(true);
    else setLoading(true);
    cachedCommand<VersionListView>("version_list", {}, { force }).then(
      (v) => {
        if (!alive.current || mine !== seq.current) return;
        if (!shown.current && !arrived.current) {
          arrived.current = true;
          setAnimateKey((k) => k + 1);
        }
        setList(v);
        setLoading(false);
        setRefreshing(false);
      },
      (e) => {
        if (!alive.current || mine !== seq.current) return;
        setError(toAppError(e, "加载失败"));
        setLoading(false);
        setRefreshing(false);
      },
    );
  }, []);

  useEffect(() => {
    alive.current = true;
    if (shown.current) arrived.current = true;
    load(false);
    return () => {
      alive.current = false;
    };
  }, [load]);

  // Any finished task may have installed something the list marks.
  const done = useInstallDoneCount();
  const doneAtMount = useRef(done);
  useEffect(() => {
    if (done === doneAtMount.current) return;
    doneAtMount.current = done;
    load(true);
  }, [done, load]);

  useLayoutEffect(() => {
    if (animateKey === 0 || !box.current) return;
    return animateEnter(box.current);
  }, [animateKey]);

  const onSelect = useCallback((id: string) => setSelected(id), []);
  const onClose = useCallback(() => setSelected(null), []);

  if (!list) {
    if (error) {
      return <ErrorView variant="page" error={error} onRetry={() => load(true)} />;
    }
    return (
      <Box sx={{ flex: 1, display: "flex", alignItems: "center", justifyContent: "center" }}>
        {loading && <LoadingIndicator />}
      </Box>
    );
  }

  return (
    <Box ref={box} sx={{ flex: 1, display: "flex", minHeight: 0, minWidth: 0 }}>
      <Box data-page-block="" sx={{ flex: 1, display: "flex", flexDirection: "column", minWidth: 0, minHeight: 0 }}>
        <Box sx={{ height: 2, flexShrink: 0 }}>
          {refreshing && <LinearProgress aria-label="正在刷新" sx={{ height: 2 }} />}
        </Box>
        <Box sx={{ flex: 1, overflowY: "auto", scrollbarGutter: "stable", minHeight: 0 }}>
          <VersionTree view={list} selected={selected} onSelect={onSelect} />
        </Box>
      </Box>
      <InstallPanel open={selected !== null} versionId={selected} installed={isInstalledInList(list, selected)} onClose={onClose} />
    </Box>
  );
}
