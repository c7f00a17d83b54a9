import { lazy, Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { Box, Button, Chip, Divider, Paper } from "@mui/material";
import { invoke } from "../../bridge/bridge";
import { cachedCommand, invalidateCommandCache } from "../../command/cache";
import { ErrorView } from "../../command/ErrorView";
import { toAppError, type AppError } from "../../command/appError";
import { animateEnter, animateExitNow } from "../../page/animations";
import { LoadingIndicator } from "../../page/LoadingIndicator";
import { useNestedPage } from "../../page/nested";
import { PageTransition } from "../../page/PageTransition";
import { findModInstallTask, useModInstallDoneCount, useModInstallTask, wasModInstalled } from "../../providers/download";
import { pageMotion } from "../../theme/tokens";
import { DelayedLoading } from "../../widgets/DelayedLoading";
import { formatBytes, formatDate } from "../../widgets/format";
import { TaskSummary } from "../../widgets/TaskSummary";
import { CollapsibleSection } from "../download/CollapsibleSection";
import { fileListsLoader, filterLines, findFile, offeredFilters } from "./fileFilter";
import {
  AutoFileRow,
  DependencyList,
  FILES_PER_STEP,
  LoaderFilter,
  ManualFileList,
  SideDrawer,
  TargetCard,
  TargetRow,
  targetText,
  useFadeIn,
} from "./parts";
import {
  loaderName,
  type InstallTarget,
  type ResourceDependency,
  type ResourceFile,
  type ResourceFileList,
  type ResourceHit,
  type ResourceProject,
  type VersionLine,
  type VersionLineList,
} from "./types";

const ResourceProjectPanel = lazy(() => import("./ResourceProjectPanel"));

export type InstallMode = "auto" | "manual";

export interface TargetRecord {
  versionId: string;
  gameVersion: string;
  loader: string;
}

export interface ModDetailViewProps {
  item: ResourceHit;
  initialTarget?: TargetRecord;
  initialMode?: InstallMode;
  onDone?: () => void;
}

interface Pair {
  fileId: string;
  target: string;
}

const pairKey = (fileId: string, target: string) => `${fileId}@${target}`;

export function ModDetailView({ item, initialTarget, initialMode = "auto", onDone }: ModDetailViewProps) {
  const { source, id } = item;
  const [mode, setMode] = useState<InstallMode>(initialMode);
  const [modeGen, setModeGen] = useState(0);
  const [targets, setTargets] = useState<InstallTarget[] | null>(null);
  const [targetsError, setTargetsError] = useState<AppError | null>(null);
  const [autoVersion, setAutoVersion] = useState<string | null>(null);
  const [files, setFiles] = useState<ResourceFile[]>([]);
  const [filesLoading, setFilesLoading] = useState(false);
  const [autoFile, setAutoFile] = useState<string | null>(null);
  const [deps, setDeps] = useState<ResourceDependency[]>([]);
  const [depsError, setDepsError] = useState<AppError | null>(null);
  const [depsKey, setDepsKey] = useState<string | null>(null);
  const [depsRefresh, setDepsRefresh] = useState(0);
  const [project, setProject] = useState<ResourceProject | null>(null);
  const [projectLoading, setProjectLoading] = useState(true);
  const [projectError, setProjectError] = useState<AppError | null>(null);
  const [projectRetry, setProjectRetry] = useState(0);
  const [groups, setGroups] = useState<VersionLine[] | null>(null);
  const [openLines, setOpenLines] = useState<Set<string>>(() => new Set());
  const [openGroups, setOpenGroups] = useState<Set<string>>(() => new Set());
  const [shown, setShown] = useState<Map<string, number>>(() => new Map());
  const [manualFile, setManualFile] = useState<string | null>(null);
  const [manualTargets, setManualTargets] = useState<InstallTarget[]>([]);
  const [filter, setFilter] = useState("all");
  const [manualVersion, setManualVersion] = useState<string | null>(
    initialMode === "manual" ? initialTarget?.versionId ?? null : null,
  );
  const [customDir, setCustomDir] = useState<string | null>(null);
  const [actionError, setActionError] = useState<AppError | null>(null);
  const [starting, setStarting] = useState<string | null>(null);
  const [nested, setNested] = useState<ResourceDependency | null>(null);
  const [showNested, setShowNested] = useState(false);
  const [started, setStarted] = useState<Pair[]>([]);
  const alive = useRef(true);
  const content = useRef<HTMLDivElement>(null);
  const groupsRequested = useRef(false);
  const initialChosen = useRef(false);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // The project, again whenever its retry asks.
  useEffect(() => {
    let live = true;
    setProjectLoading(true);
    setProjectError(null);
    cachedCommand<ResourceProject>("resource_project", { source, id }).then(
      (p) => live && setProject(p),
      (e) => live && setProjectError(toAppError(e, "读取项目详情失败")),
    ).finally(() => live && setProjectLoading(false));
    return () => {
      live = false;
    };
  }, [source, id, projectRetry]);

  const loadTargets = useCallback(
    (silent: boolean) => {
      if (!silent) setTargets(null);
      setTargetsError(null);
      cachedCommand<InstallTarget[]>("resource_targets", { source, id }).then(
        (list) => alive.current && setTargets(list),
        (e) => {
          if (!alive.current || silent) return;
          setTargets([]);
          setTargetsError(toAppError(e, "读取本地版本失败"));
        },
      );
    },
    [source, id],
  );
  useEffect(() => loadTargets(false), [loadTargets]);

  // The files that fit the chosen version, with the suggested file and its dependencies.
  useEffect(() => {
    if (mode !== "auto" || !autoVersion) return;
    let live = true;
    setFiles([]);
    setAutoFile(null);
    setDeps([]);
    setDepsError(null);
    setDepsKey(null);
    setActionError(null);
    setFilesLoading(true);
    cachedCommand<ResourceFileList>("resource_files", { source, id, versionId: autoVersion })
      .then(
        (list) => {
          if (!live) return;
          setFiles(list.items);
          setAutoFile(list.defaultFileId ?? null);
          if (list.defaultFileId) {
            setDeps(list.dependencies ?? []);
            setDepsKey(pairKey(list.defaultFileId, autoVersion));
          }
        },
        (e) => {
          if (!live) return;
          setFiles([]);
          setAutoFile(null);
          setActionError(toAppError(e, "读取文件列表失败"));
        },
      )
      .finally(() => live && setFilesLoading(false));
    return () => {
      live = false;
      setFilesLoading(false);
    };
  }, [mode, autoVersion, project, source, id]);

  // Every file of the project and every version that can take mods, once per view.
  useEffect(() => {
    if (mode !== "manual" || groupsRequested.current) return;
    groupsRequested.current = true;
    setFilesLoading(true);
    setActionError(null);
    Promise.all([
      cachedCommand<VersionLineList>("resource_file_groups", { source, id }),
      invoke<InstallTarget[]>("resource_install_targets"),
    ])
      .then(
        ([g, t]) => {
          if (!alive.current) return;
          setGroups(g.lines);
          setOpenLines(new Set());
          setOpenGroups(new Set());
          setShown(new Map());
          setManualTargets(t);
        },
        (e) => {
          if (!alive.current) return;
          setGroups([]);
          setActionError(toAppError(e, "读取文件列表失败"));
        },
      )
      .finally(() => alive.current && setFilesLoading(false));
  }, [mode, source, id]);

  useEffect(() => {
    if (mode !== "auto" || !targets || initialChosen.current) return;
    initialChosen.current = true;
    if (initialTarget && targets.some((t) => t.versionId === initialTarget.versionId)) setAutoVersion(initialTarget.versionId);
  }, [mode, targets, initialTarget]);

  const chosenVersion = mode === "auto" ? autoVersion : manualVersion;
  const target = mode === "auto" ? autoVersion : manualVersion ?? customDir;
  const chosenFileId = mode === "auto" ? autoFile : manualFile;
  const chosenFile = mode === "auto" ? files.find((f) => f.fileId === autoFile) : findFile(groups, manualFile);
  const currentKey = chosenFileId && target ? pairKey(chosenFileId, target) : null;

  // The dependencies of the chosen file for the chosen version.
  useEffect(() => {
    if (!chosenFileId) {
      setDeps([]);
      setDepsError(null);
      setDepsKey(null);
      return;
    }
    const key = `${chosenFileId}@${chosenVersion ?? "none"}`;
    if (depsKey === key) return;
    let live = true;
    setDeps([]);
    setDepsError(null);
    cachedCommand<ResourceDependency[]>("resource_dependencies", {
      source,
      id,
      fileId: chosenFileId,
      targetVersionId: chosenVersion ?? null,
    }).then(
      (list) => {
        if (!live) return;
        setDeps(list);
        setDepsKey(key);
      },
      (e) => {
        if (!live) return;
        setDeps([]);
        setDepsKey(key);
        setDepsError(toAppError(e, "读取依赖失败"));
      },
    );
    return () => {
      live = false;
    };
    // depsKey is read, not followed: storing it must not ask again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [chosenFileId, chosenVersion, project, depsRefresh, source, id]);

  // A mod task that finished anywhere: refresh what it changed, and close when what this view started is in.
  const doneCount = useModInstallDoneCount();
  const lastDone = useRef(doneCount);
  const startedRef = useRef(started);
  startedRef.current = started;
  const onDoneRef = useRef(onDone);
  onDoneRef.current = onDone;
  useEffect(() => {
    if (doneCount === lastDone.current) return;
    lastDone.current = doneCount;
    for (const c of ["resource_targets", "resource_files", "resource_dependencies", "version_stats"]) invalidateCommandCache(c);
    loadTargets(true);
    setDepsKey(null);
    setDepsRefresh((n) => n + 1);
    const pairs = startedRef.current;
    if (
      onDoneRef.current &&
      pairs.some((p) => wasModInstalled(p.fileId, p.target)) &&
      !pairs.some((p) => findModInstallTask(p.fileId, p.target)?.phase === "running")
    )
      onDoneRef.current();
  }, [doneCount, loadTargets]);

  const task = useModInstallTask(chosenFileId, target);
  useEffect(() => {
    if (task && starting === currentKey) setStarting(null);
  }, [task, starting, currentKey]);

  const startInstall = (fileId: string, to: string, dir: string | null) => {
    const key = pairKey(fileId, to);
    setStarting(key);
    setActionError(null);
    setStarted((s) => [...s, { fileId, target: to }]);
    invoke("resource_install", { source, id, fileId, targetVersionId: dir ? null : to, targetDir: dir }).catch((e) => {
      if (!alive.current) return;
      setStarted((s) => {
        const i = s.findIndex((p) => p.fileId === fileId && p.target === to);
        return i < 0 ? s : [...s.slice(0, i), ...s.slice(i + 1)];
      });
      setStarting((k) => (k === key ? null : k));
      setActionError(toAppError(e, "开始下载失败"));
    });
  };

  const busy = (currentKey !== null && starting === currentKey) || task?.phase === "running";
  const autoTarget = targets?.find((t) => t.versionId === autoVersion);

  const onMain = () => {
    if (mode === "manual" && customDir && !manualVersion && manualFile) startInstall(manualFile, customDir, customDir);
    else if (chosenFileId && chosenVersion) startInstall(chosenFileId, chosenVersion, null);
  };

  const pickFolder = () => {
    invoke<string | null>("pick_folder").then(
      (path) => {
        if (!path || !manualFile || !alive.current) return;
        setManualVersion(null);
        setCustomDir(path);
        startInstall(manualFile, path, path);
      },
      (e) => alive.current && setActionError(toAppError(e, "选择文件夹失败")),
    );
  };

  const switchMode = (next: InstallMode) => {
    if (next === mode) return;
    setActionError(null);
    setStarting(null);
    setCustomDir(null);
    const apply = () => {
      setMode(next);
      setModeGen((g) => g + 1);
    };
    const el = content.current;
    if (!el) return apply();
    animateExitNow(el);
    setTimeout(() => alive.current && apply(), pageMotion.exit);
  };

  const chooseFilter = (f: string) => {
    setFilter(f);
    setActionError(null);
    setStarting(null);
    if (!fileListsLoader(findFile(groups, manualFile), f)) setManualFile(null);
  };

  const filters = useMemo(() => offeredFilters(groups ?? []), [groups]);
  const activeFilter = filters.includes(filter) ? filter : "all";
  const shownLines = useMemo(() => filterLines(groups ?? [], activeFilter), [groups, activeFilter]);

  const targetRecord = (() => {
    const v = chosenVersion;
    if (!v) return undefined;
    const t = (mode === "auto" ? targets ?? [] : manualTargets).find((x) => x.versionId === v) ??
      (targets ?? []).find((x) => x.versionId === v) ?? manualTargets.find((x) => x.versionId === v);
    return t ? { versionId: t.versionId, gameVersion: t.gameVersion, loader: t.loader } : undefined;
  })();

  // The dependency area: hidden for a folder of one's own; shown while held, failed or awaited.
  // Without a version there is no pair yet, so a file with dependencies waits for one.
  const depsHeld = chosenVersion !== null && depsKey === `${chosenFileId}@${chosenVersion}`;
  const depsAwaited = !!chosenFile && chosenFile.dependencyCount > 0 && !depsHeld;
  const showDeps =
    !(mode === "manual" && customDir && !manualVersion) && ((depsHeld && (deps.length > 0 || !!depsError)) || depsAwaited);

  const openDep = (dep: ResourceDependency) => {
    setNested(dep);
    setShowNested(true);
  };
  useNestedPage(showNested && nested ? nested.project.title : null, () => setShowNested(false));

  const listLoading = mode === "auto" ? targets === null : groups === null;
  const entries = mode === "auto" ? targets?.length ?? 0 : shownLines.length;
  const listIdentity = `${mode}:${modeGen}:${activeFilter}:${listLoading ? "loading" : entries}`;
  const listRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (listRef.current && entries > 0) return animateEnter(listRef.current);
    return undefined;
  }, [listIdentity, entries]);

  const drawerOpen = mode === "auto" ? !!autoVersion : !!manualFile;
  const drawerIdentity = mode === "auto" ? `${autoVersion}:${files.length}` : `m:${manualTargets.length}`;
  const drawerListShown = mode === "auto" ? files.length > 0 : manualTargets.length > 0;
  const drawerListRef = useFadeIn<HTMLDivElement>(drawerIdentity, drawerListShown);

  const toggle = (set: Set<string>, key: string) => {
    const next = new Set(set);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    return next;
  };

  const empty = (text: string, button?: boolean) => (
    <Box sx={{ flex: 1, display: "flex", flexDirection: "column", alignItems: "center", justifyContent: "center", gap: "12px", py: "40px" }}>
      <Box sx={{ fontSize: 12.5, color: "text.secondary" }}>{text}</Box>
      {button && (
        <Button size="small" variant="outlined" onClick={() => switchMode("manual")}>
          手动安装（自己选版本）
        </Button>
      )}
    </Box>
  );

  const mainList =
    mode === "auto" ? (
      (targets ?? []).length === 0 ? (
        targetsError ? null : empty("本地没有能装这个 Mod 的版本", true)
      ) : (
        (targets ?? []).map((t) => (
          <TargetCard key={t.versionId} target={t} active={t.versionId === autoVersion} onClick={() => setAutoVersion(t.versionId)} />
        ))
      )
    ) : shownLines.length === 0 ? (
      empty(activeFilter === "all" ? "这个项目没有可下载的文件" : `没有 ${loaderName(activeFilter)} 的文件`)
    ) : (
      shownLines.map((line) => (
        <Paper key={line.label} variant="outlined" sx={{ flexShrink: 0, overflow: "hidden" }}>
          <CollapsibleSection
            level={1}
            open={openLines.has(line.label)}
            onToggle={() => setOpenLines((s) => toggle(s, line.label))}
            header={<Box sx={{ fontSize: 14, fontWeight: 700 }}>{line.label}</Box>}
            count={line.count}
            renderBody={() =>
              line.versions.map((g) => {
                const key = `${line.label}:${g.label}`;
                return (
                  <CollapsibleSection
                    key={key}
                    level={2}
                    open={openGroups.has(key)}
                    onToggle={() => setOpenGroups((s) => toggle(s, key))}
                    header={<Box sx={{ fontSize: 13, fontWeight: 600 }}>{g.label}</Box>}
                    count={g.items.length}
                    renderBody={() => (
                      <ManualFileList
                        items={g.items}
                        shown={shown.get(key) ?? FILES_PER_STEP}
                        target={target}
                        selected={manualFile}
                        onSelect={setManualFile}
                        onMore={() => setShown((m) => new Map(m).set(key, (m.get(key) ?? FILES_PER_STEP) + FILES_PER_STEP))}
                      />
                    )}
                  />
                );
              })
            }
          />
        </Paper>
      ))
    );

  const toolbar =
    mode === "auto" ? (
      <>
        <Box sx={{ fontSize: 13, fontWeight: 600 }}>选择您要安装模组的本地版本</Box>
        <Box sx={{ flex: 1 }} />
        <Button size="small" variant="outlined" onClick={() => switchMode("manual")}>
          手动安装
        </Button>
      </>
    ) : (
      <>
        {groups !== null && <LoaderFilter filters={filters} active={activeFilter} onChoose={chooseFilter} />}
        <Box sx={{ flex: 1 }} />
        <Button size="small" onClick={() => switchMode("auto")}>
          退出
        </Button>
      </>
    );

  const mainText = mode === "auto" && autoTarget?.installed ? "已安装" : busy ? "已开始" : "下载";
  const mainEnabled =
    mode === "auto"
      ? !!autoFile && !!autoVersion && !autoTarget?.installed && !busy && !filesLoading
      : !!manualFile && !!(manualVersion ?? customDir) && !busy;

  const drawer = (
    <SideDrawer open={drawerOpen}>
      <Box sx={{ display: "flex", alignItems: "center", gap: "8px", px: "14px", py: "10px", flexShrink: 0 }}>
        <Box sx={{ fontSize: 14, fontWeight: 600 }}>{mode === "auto" ? "选择文件版本" : "装到哪"}</Box>
        {mode === "auto" && autoTarget && <Chip size="small" label={targetText(autoTarget)} sx={{ height: 20, fontSize: 11 }} />}
        <Box sx={{ flex: 1 }} />
        <Button size="small" onClick={() => (mode === "auto" ? setAutoVersion(null) : setManualFile(null))}>
          关闭
        </Button>
      </Box>
      {chosenFile && (
        <>
          <Box sx={{ px: "14px", pb: "10px", flexShrink: 0 }}>
            <Box sx={{ fontSize: 11.5, color: "text.secondary" }}>将下载</Box>
            <Box sx={{ fontSize: 12.5, fontWeight: 600, wordBreak: "break-all" }}>{chosenFile.filename}</Box>
            <Box sx={{ fontSize: 11.5, color: "text.secondary" }}>
              {formatBytes(chosenFile.size)} · {formatDate(chosenFile.published)}
            </Box>
          </Box>
          <Divider />
        </>
      )}
      {showDeps && (
        <DependencyList
          deps={deps}
          loading={depsAwaited}
          error={depsError}
          onOpen={openDep}
          onRetry={() => {
            invalidateCommandCache("resource_dependencies");
            setDepsKey(null);
            setDepsError(null);
            setDepsRefresh((n) => n + 1);
          }}
        />
      )}
      <Box ref={drawerListRef} sx={{ flex: 1, minHeight: 0, overflowY: "auto", px: "14px", py: "8px" }}>
        {mode === "auto" ? (
          filesLoading ? (
            <Box sx={{ display: "flex", justifyContent: "center", py: "16px" }}>
              <LoadingIndicator />
            </Box>
          ) : files.length === 0 ? (
            <Box sx={{ fontSize: 12, color: "text.secondary" }}>这个本地版本没有可用文件</Box>
          ) : (
            <Box sx={{ border: 1, borderColor: "divider", borderRadius: "8px", overflow: "hidden", display: "flex", flexDirection: "column" }}>
              {files.map((f) => (
                <AutoFileRow key={f.fileId} file={f} target={autoVersion} active={f.fileId === autoFile} onClick={() => setAutoFile(f.fileId)} />
              ))}
            </Box>
          )
        ) : manualTargets.length === 0 ? (
          <Box sx={{ fontSize: 12, color: "text.secondary" }}>本地没有能装 Mod 的版本</Box>
        ) : (
          <Box sx={{ border: 1, borderColor: "divider", borderRadius: "8px", overflow: "hidden", display: "flex", flexDirection: "column" }}>
            {manualTargets.map((t) => (
              <TargetRow
                key={t.versionId}
                target={t}
                active={t.versionId === manualVersion}
                onClick={() => {
                  setManualVersion(t.versionId);
                  setCustomDir(null);
                }}
              />
            ))}
          </Box>
        )}
      </Box>
      <Box sx={{ px: "14px", py: "10px", display: "flex", flexDirection: "column", gap: "8px", flexShrink: 0 }}>
        {actionError && <ErrorView variant="banner" error={actionError} />}
        {task && task.phase === "running" && <TaskSummary task={task} />}
        <Box sx={{ display: "flex", gap: "8px" }}>
          {mode === "manual" && (
            <Button variant="outlined" disabled={!manualFile || busy} onClick={pickFolder} sx={{ flexShrink: 0 }}>
              自定义文件夹
            </Button>
          )}
          <Button variant="contained" disabled={!mainEnabled} onClick={onMain} sx={{ flex: 1 }}>
            {mainText}
          </Button>
        </Box>
      </Box>
    </SideDrawer>
  );

  const self = (
    <Box sx={{ flex: 1, minHeight: 0, display: "flex" }}>
      <Box sx={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column", gap: "8px" }}>
        <Suspense fallback={null}>
          <ResourceProjectPanel
            item={item}
            project={project}
            loading={projectLoading}
            error={projectError}
            onRetry={() => {
              invalidateCommandCache("resource_project");
              setProjectRetry((n) => n + 1);
            }}
          />
        </Suspense>
        <Box ref={content} sx={{ flex: 1, minHeight: 0, display: "flex", flexDirection: "column", gap: "8px" }}>
          <Box sx={{ display: "flex", alignItems: "center", gap: "8px", height: 36, flexShrink: 0 }}>{toolbar}</Box>
          {mode === "auto" && targetsError && <ErrorView variant="inline" error={targetsError} onRetry={() => loadTargets(false)} />}
          <DelayedLoading loading={listLoading}>
            <Box ref={listRef} data-testid="mod-detail-list" sx={{ flex: 1, minHeight: 0, overflowY: "auto", display: "flex", flexDirection: "column", gap: "8px" }}>
              {!listLoading && mainList}
            </Box>
          </DelayedLoading>
        </Box>
      </Box>
      {drawer}
    </Box>
  );

  const nestedKey = nested ? `dep:${nested.project.source}:${nested.project.id}` : "self";
  return (
    <PageTransition
      pageKey={showNested && nested ? nestedKey : "self"}
      initial={false}
      render={(k) =>
        k !== "self" && nested ? (
          <ModDetailView
            key={nestedKey}
            item={nested.project}
            initialTarget={customDir && !manualVersion ? undefined : targetRecord}
            initialMode={mode}
            onDone={() => setShowNested(false)}
          />
        ) : (
          self
        )
      }
    />
  );
}

export default ModDetailView;
