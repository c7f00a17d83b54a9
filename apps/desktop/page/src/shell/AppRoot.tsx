import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Box, CssBaseline } from "@mui/material";
import { ThemeProvider } from "@mui/material/styles";
import { invoke } from "../bridge/bridge";
import { BackgroundLayer } from "../theme/BackgroundLayer";
import { buildTheme } from "../theme/buildTheme";
import { applyUiPrefs, useUiPrefs } from "../theme/uiPrefs";
import { ToastHost } from "../page/toast";
import { PageTransition } from "../page/PageTransition";
import { LoadingIndicator } from "../page/LoadingIndicator";
import { DownloadProvider } from "../providers/download";
import { UpdateProvider } from "../providers/update";
import { LaunchProvider } from "../providers/launch";
import { LaunchPage } from "../pages/LaunchPage";
import { DownloadDrawer } from "../downloads/DownloadDrawer";
import { AppErrorBoundary } from "./AppErrorBoundary";
import { InertGate } from "./InertGate";
import { ResizeEdges } from "./ResizeEdges";
import { TitleBar } from "./TitleBar";
import { resolveStartTab, type Config, type TabKey } from "./config";

const DownloadPage = lazy(() => import("../pages/download/DownloadPage"));
const SettingsPage = lazy(() => import("../pages/settings/SettingsPage"));

export function PageLoading() {
  return (
    <Box sx={{ flex: 1, display: "flex", alignItems: "center", justifyContent: "center" }}>
      <LoadingIndicator />
    </Box>
  );
}

const DARK_QUERY = "(prefers-color-scheme: dark)";

function useSystemPrefersDark(): boolean {
  const query = () => typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches;
  const [dark, setDark] = useState(query);
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const mq = window.matchMedia(DARK_QUERY);
    const on = () => setDark(mq.matches);
    mq.addEventListener?.("change", on);
    return () => mq.removeEventListener?.("change", on);
  }, []);
  return dark;
}

export function effectiveMode(themeMode: string, systemDark: boolean): "light" | "dark" {
  if (themeMode === "light" || themeMode === "dark") return themeMode;
  return systemDark ? "dark" : "light";
}

function renderPage(key: TabKey) {
  if (key === "download") return <Suspense fallback={<PageLoading />}><DownloadPage /></Suspense>;
  if (key === "setting") return <Suspense fallback={<PageLoading />}><SettingsPage /></Suspense>;
  return <LaunchPage />;
}

export function AppRoot({ bootstrap }: { bootstrap: Config | null }) {
  const prefs = useUiPrefs();
  const systemDark = useSystemPrefersDark();
  const mode = effectiveMode(prefs.themeMode, systemDark);
  const theme = useMemo(
    () =>
      buildTheme(mode, {
        accent: prefs.accent,
        customAccent: prefs.accentCustom,
        surfaceOpacity: prefs.surfaceOpacity,
        surfaceBlur: prefs.surfaceBlur,
      }),
    [mode, prefs.accent, prefs.accentCustom, prefs.surfaceOpacity, prefs.surfaceBlur],
  );

  const [tab, setTab] = useState<TabKey>(() =>
    bootstrap ? resolveStartTab(bootstrap.ui?.startPage, bootstrap.ui?.lastTab) : "launch",
  );
  // The start tab counts as saved, so it is never written back.
  const lastSaved = useRef<TabKey>(tab);
  useEffect(() => {
    if (tab === lastSaved.current) return;
    lastSaved.current = tab;
    invoke("config_patch", { patch: { ui: { lastTab: tab } } }).catch(() => {});
  }, [tab]);

  // The root keeps the first frame's colour (boot.js) otherwise; it follows the theme from here.
  const pageBackground = theme.palette.background.default;
  useEffect(() => {
    document.documentElement.style.colorScheme = mode;
    document.documentElement.style.backgroundColor = pageBackground;
  }, [mode, pageBackground]);

  const onToggleMode = useCallback(() => {
    const next = mode === "light" ? "dark" : "light";
    applyUiPrefs({ themeMode: next });
    invoke("config_patch", { patch: { ui: { themeMode: next } } }).catch(() => {});
  }, [mode]);

  return (
    <ThemeProvider theme={theme}>
      <CssBaseline enableColorScheme />
      <BackgroundLayer />
      <ToastHost>
        <DownloadProvider>
          <UpdateProvider autoCheck={bootstrap ? bootstrap.update?.autoCheck !== false : true}>
            <LaunchProvider>
              <AppErrorBoundary>
                <InertGate>
                  <Box sx={{ height: "100vh", display: "flex", flexDirection: "column", overflow: "hidden" }}>
                    <TitleBar current={tab} onChange={setTab} onToggleMode={onToggleMode} mode={mode} />
                    <Box component="main" sx={{ flex: 1, display: "flex", flexDirection: "column", minHeight: 0 }}>
                      <PageTransition pageKey={tab} render={renderPage} />
                    </Box>
                  </Box>
                  <ResizeEdges />
                  <DownloadDrawer />
                </InertGate>
              </AppErrorBoundary>
            </LaunchProvider>
          </UpdateProvider>
        </DownloadProvider>
      </ToastHost>
    </ThemeProvider>
  );
}
