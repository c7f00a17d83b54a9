import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { Box, Paper } from "@mui/material";
import { invoke } from "../../bridge/bridge";
import { toAppError } from "../../command/appError";
import { invalidateCommandCache } from "../../command/cache";
import { animateEnter } from "../../page/animations";
import { LoadingIndicator } from "../../page/LoadingIndicator";
import { useNestedPage } from "../../page/nested";
import { PageTransition } from "../../page/PageTransition";
import { useToast } from "../../page/toast";
import { useLaunch } from "../../providers/launch";
import { useDownloads, useTaskByVersion } from "../../providers/download";
import { SplitHandle } from "../../widgets/SplitHandle";
import { useScrollMemory } from "../../widgets/useScrollMemory";
import type { VersionFolder } from "../../widgets/versionFolders";
import { AccountsPage } from "../accounts/AccountsPage";
import { activeAccountOf, type AccountView } from "../accounts/types";
import { AccountColumn } from "./AccountColumn";
import { makeVersionIconDataUrl } from "./iconDataUrl";
import { JavaSuggestionBanner } from "./JavaSuggestionBanner";
import { launchLayoutRanges, readLaunchLayout, writeLaunchLayout, type LaunchLayout } from "./layout";
import { VersionDetailCard, type VersionActions } from "./VersionDetailCard";
import { VersionListItem } from "./VersionListItem";
import { VersionSettingsPage, versionSettingsTitle } from "../settings/version/VersionSettingsPage";
import type { InstalledVersion, IsolationView, JavaComponentView, VersionStats } from "./types";

type Nested = "accounts" | "settings" | null;

/** The first launchable version, else the first one, else none. */
export function defaultSelection(list: InstalledVersion[]): string | null {
  return (list.find((v) => v.launchable) ?? list[0])?.id ?? null;
}

export function LaunchPage() {
  const toast = useToast();
  const launch = useLaunch();
  const downloads = useDownloads();
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const [versions, setVersions] = useState<InstalledVersion[]>([]);
  const [listLoaded, setListLoaded] = useState(false);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [accounts, setAccounts] = useState<AccountView[]>([]);
  const [nested, setNested] = useState<Nested>(null);
  const [isolation, setIsolation] = useState<IsolationView | null>(null);
  const [stats, setStats] = useState<VersionStats | null>(null);
  const [suggestion, setSuggestion] = useState<JavaComponentView | null>(null);
  const [layout, setLayout] = useState<LaunchLayout>(readLaunchLayout);
  const relaunchTarget = useRef<string | null>(null);

  const selected = versions.find((v) => v.id === selectedId) ?? null;
  const active = activeAccountOf(accounts);

  const reloadVersions = useCallback(async (): Promise<InstalledVersion[]> => {
    try {
      const list = await invoke<InstalledVersion[]>("installed_versions");
      if (alive.current) setVersions(list);
      return list;
    } catch {
      return [];
    }
  }, []);

  const reloadAccounts = useCallback(() => {
    invoke<AccountView[]>("account_list").then(
      (list) => alive.current && setAccounts(list),
      () => {},
    );
  }, []);

  useEffect(() => {
    invoke<InstalledVersion[]>("installed_versions").then(
      (list) => {
        if (!alive.current) return;
        setVersions(list);
        setSelectedId((s) => s ?? defaultSelection(list));
        setListLoaded(true);
      },
      () => {
        if (!alive.current) return;
        setVersions([]);
        setListLoaded(true);
      },
    );
    reloadAccounts();
  }, [reloadAccounts]);

  // Isolation of the selected valid version; an answer for an earlier input is dropped.
  const selId = selected?.id ?? null;
  const selValid = selected?.valid ?? false;
  useEffect(() => {
    setIsolation(null);
    if (!selId || !selValid) return;
    let current = true;
    invoke<IsolationView>("version_isolation", { versionId: selId }).then(
      (v) => current && setIsolation(v),
      () => current && setIsolation(null),
    );
    return () => {
      current = false;
    };
  }, [selId, selValid]);

  const phase = launch.status?.phase ?? null;
  const gameDir = isolation?.gameDir ?? null;
  useEffect(() => {
    if (!selId || !selValid) {
      setStats(null);
      return;
    }
    let current = true;
    invoke<VersionStats>("version_stats", { versionId: selId }).then(
      (s) => current && setStats(s),
      () => current && setStats(null),
    );
    return () => {
      current = false;
    };
  }, [selId, selValid, phase, nested, gameDir]);

  // Reactions to the launch status: a failure asks for a Java suggestion, an end reloads the list.
  const statusVersion = launch.status?.versionId ?? null;
  useEffect(() => {
    if (phase !== "failed" || !statusVersion) {
      setSuggestion(null);
      return;
    }
    let current = true;
    invoke<JavaComponentView | null>("java_suggest", { versionId: statusVersion }).then(
      (s) => current && setSuggestion(s ?? null),
      () => current && setSuggestion(null),
    );
    return () => {
      current = false;
    };
  }, [phase, statusVersion]);
  useEffect(() => {
    if (phase === "exited" || phase === "cancelled") void reloadVersions();
  }, [phase, launch.status?.sessionId, reloadVersions]);

  const javaTask = useTaskByVersion(suggestion ? `java:${suggestion.name}` : null);
  const javaPhase = javaTask?.phase;
  const { start } = launch;
  useEffect(() => {
    if (javaPhase !== "done" || relaunchTarget.current === null) return;
    const target = relaunchTarget.current;
    relaunchTarget.current = null;
    start(target).catch(() => {});
  }, [javaPhase, start]);

  const downloadJava = () => {
    if (!suggestion || !statusVersion) return;
    relaunchTarget.current = statusVersion;
    invoke("java_install", { component: suggestion.name }).catch((e) => {
      relaunchTarget.current = null;
      console.error("java_install", e);
    });
  };

  const failToast = (e: unknown, title: string) => toast(toAppError(e, title).message, "error");

  const actions: VersionActions | null = selected && {
    rename: async (newId) => {
      try {
        await invoke("version_rename", { versionId: selected.id, newId });
      } catch (e) {
        failToast(e, "改名失败");
        return false;
      }
      await reloadVersions();
      setSelectedId(newId);
      invalidateCommandCache("version_list");
      toast(`已改名为 ${newId}`, "success");
      return true;
    },
    toggleFavorite: () => {
      invoke("version_set_favorite", { versionId: selected.id, favorite: !selected.favorite }).then(
        () => void reloadVersions(),
        (e) => failToast(e, "收藏失败"),
      );
    },
    pickIcon: (file) => {
      const id = selected.id;
      makeVersionIconDataUrl(file)
        .then((dataUrl) => invoke("version_set_icon", { versionId: id, dataUrl }))
        .then(
          async () => {
            await reloadVersions();
            invalidateCommandCache("version_list");
            toast("图标已更新", "success");
          },
          (e) => failToast(e, "设置图标失败"),
        );
    },
    clearIcon: () => {
      invoke("version_clear_icon", { versionId: selected.id }).then(
        async () => {
          await reloadVersions();
          invalidateCommandCache("version_list");
        },
        (e) => failToast(e, "恢复默认图标失败"),
      );
    },
    remove: async () => {
      const id = selected.id;
      try {
        await invoke("version_delete", { versionId: id });
      } catch (e) {
        failToast(e, "删除版本失败");
        return false;
      }
      const list = await reloadVersions();
      setSelectedId((s) => (s === id ? defaultSelection(list) : s));
      invalidateCommandCache("version_list");
      toast(`已删除 ${id}`, "success");
      return true;
    },
    openFolder: (folder: VersionFolder) => {
      invoke("version_open_folder", { versionId: selected.id, folder }).catch((e) => failToast(e, "打开文件夹失败"));
    },
    openSettings: () => openNested("settings"),
  };

  const scroll = useScrollMemory<HTMLDivElement>("launch-versions");
  const openNested = (view: Exclude<Nested, null>) => {
    scroll.save();
    setNested(view);
  };
  const back = useCallback(() => setNested(null), []);
  const settingsShown = nested === "settings" && selected !== null;
  const title = nested === "accounts" ? "账号管理" : settingsShown ? versionSettingsTitle(selected.id) : null;
  useNestedPage(title, back);
  const view = nested === "accounts" ? "accounts" : settingsShown ? "settings" : "main";

  const updateLayout = (patch: Partial<LaunchLayout>) => {
    setLayout((l) => {
      const next = { ...l, ...patch };
      writeLaunchLayout(next);
      return next;
    });
  };

  // The list plays its enter animation once, the first time it is shown with entries.
  const listEl = scroll.ref;
  const animated = useRef(false);
  useLayoutEffect(() => {
    if (animated.current || !listLoaded || versions.length === 0 || view !== "main" || !listEl.current) return;
    animated.current = true;
    animateEnter(listEl.current);
  });

  const mainLayout = () => (
    <Box sx={{ flex: 1, display: "flex", minHeight: 0, p: 1.5, gap: 0 }}>
      <Paper
        variant="outlined"
        data-page-block="left"
        sx={{ width: `${layout.sidebar * 100}%`, minWidth: 200, flexShrink: 0, overflow: "hidden", display: "flex", flexDirection: "column" }}
      >
        <AccountColumn
          version={selected}
          active={active}
          accounts={accounts}
          onAccountsChanged={reloadAccounts}
          onManageAccounts={() => openNested("accounts")}
        />
      </Paper>
      <SplitHandle
        orientation="vertical"
        value={layout.sidebar}
        {...launchLayoutRanges.sidebar}
        onChange={(sidebar) => updateLayout({ sidebar })}
      />
      <Box sx={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column", minHeight: 0 }}>
        <Paper variant="outlined" sx={{ height: `${layout.detail * 100}%`, minHeight: 0, display: "flex", flexDirection: "column", overflow: "hidden" }}>
          {listLoaded && versions.length === 0 ? (
            <Box sx={{ m: "auto", fontSize: 13, color: "text.secondary", p: 2, textAlign: "center" }}>
              还没有安装任何版本。去「下载」页装一个。
            </Box>
          ) : (
            <Box ref={scroll.ref} role="listbox" aria-label="已安装版本" data-page-stagger="" sx={{ flex: 1, overflow: "auto", p: 1 }}>
              {versions.map((v) => (
                <VersionListItem
                  key={v.id}
                  version={v}
                  selected={v.id === selectedId}
                  running={launch.running && launch.status?.versionId === v.id}
                  onSelect={() => setSelectedId(v.id)}
                />
              ))}
            </Box>
          )}
        </Paper>
        <SplitHandle
          orientation="horizontal"
          value={layout.detail}
          {...launchLayoutRanges.detail}
          onChange={(detail) => updateLayout({ detail })}
        />
        <Box sx={{ flex: 1, minHeight: 0, display: "flex", flexDirection: "column" }}>
          {selected && actions ? (
            <VersionDetailCard
              version={selected}
              isolation={isolation}
              stats={stats}
              actions={actions}
              banner={
                suggestion && statusVersion === selected.id ? (
                  <JavaSuggestionBanner
                    suggestion={suggestion}
                    task={javaTask}
                    onDownload={downloadJava}
                    onCancel={(taskId) => void downloads.cancel(taskId).catch(() => {})}
                  />
                ) : null
              }
            />
          ) : (
            <Paper variant="outlined" sx={{ flex: 1, display: "flex", flexDirection: "column", alignItems: "center", justifyContent: "center", gap: 0.5 }}>
              {!listLoaded ? (
                <LoadingIndicator />
              ) : (
                <>
                  <Box sx={{ fontSize: 14, fontWeight: 600 }}>选一个版本</Box>
                  <Box sx={{ fontSize: 12.5, color: "text.secondary" }}>上面列出的是本机已经装好的版本</Box>
                </>
              )}
            </Paper>
          )}
        </Box>
      </Box>
    </Box>
  );

  const render = (key: string) => {
    if (key === "accounts") return <AccountsPage onChanged={() => reloadAccounts()} />;
    if (key === "settings" && selected)
      return (
        <VersionSettingsPage
          version={selected}
          isolation={isolation}
          onChanged={() => void reloadVersions()}
          onIsolationChanged={setIsolation}
        />
      );
    return mainLayout();
  };

  return <PageTransition pageKey={view} render={render} initial={false} />;
}

export default LaunchPage;
