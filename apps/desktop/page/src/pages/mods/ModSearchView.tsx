import { lazy, Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MutableRefObject } from "react";
import { Box, InputAdornment, MenuItem, Select, Tab, Tabs, TextField } from "@mui/material";
import SearchRoundedIcon from "@mui/icons-material/SearchRounded";
import { invoke } from "../../bridge/bridge";
import { cachedCommand } from "../../command/cache";
import { ErrorView } from "../../command/ErrorView";
import { toAppError, type AppError } from "../../command/appError";
import { animateElementsEnter, animateEnter } from "../../page/animations";
import { LoadingIndicator } from "../../page/LoadingIndicator";
import { useNestedPage } from "../../page/nested";
import { PageTransition } from "../../page/PageTransition";
import { alpha } from "../../theme/colour";
import { formatCount } from "../../widgets/format";
import { useScrollMemory } from "../../widgets/useScrollMemory";
import { ModResultCard } from "./ModResultCard";
import type { ModSource, ResourceHit, ResourceSearchPage } from "./types";

const ModDetailView = lazy(() => import("./ModDetailView"));

export const SEARCH_DEBOUNCE_MS = 400;
export const LOAD_MORE_THRESHOLD_PX = 160;
export const FILL_TOLERANCE_PX = 8;

const SOURCES: [ModSource, string][] = [
  ["modrinth", "Modrinth"],
  ["curseforge", "CurseForge"],
];
const LOADERS: [string, string][] = [
  ["", "全部平台"],
  ["fabric", "Fabric"],
  ["forge", "Forge"],
  ["neoforge", "NeoForge"],
  ["quilt", "Quilt"],
];
const SORTS: [string, string][] = [
  ["relevance", "相关度"],
  ["downloads", "下载量"],
  ["updated", "最近更新"],
];

interface ListState {
  hits: ResourceHit[];
  total: number;
  hasMore: boolean;
  firstLoading: boolean;
  nextLoading: boolean;
  firstError: AppError | null;
  nextError: AppError | null;
  generation: number;
}

function FilterSelect({
  label,
  width,
  value,
  options,
  onChange,
}: {
  label: string;
  width: number;
  value: string;
  options: [string, string][];
  onChange(v: string): void;
}) {
  return (
    <Select
      size="small"
      value={value}
      displayEmpty
      onChange={(e) => onChange(String(e.target.value))}
      inputProps={{ "aria-label": label }}
      sx={{ width, flexShrink: 0, fontSize: 12.5, height: 34 }}
    >
      {options.map(([v, text]) => (
        <MenuItem key={v || "all"} value={v} sx={{ fontSize: 12.5 }}>
          {text}
        </MenuItem>
      ))}
    </Select>
  );
}

/** The result area; a component of its own so its scroll position is saved and restored with it. */
function ResultArea({
  list,
  seen,
  onMore,
  onRetryFirst,
  onOpen,
}: {
  list: ListState;
  seen: MutableRefObject<{ generation: number; count: number }>;
  onMore(): void;
  onRetryFirst(): void;
  onOpen(hit: ResourceHit, save: () => void): void;
}) {
  const { ref, save } = useScrollMemory<HTMLDivElement>("mod-list");
  const listRef = useRef<HTMLDivElement>(null);
  const { hits, total, hasMore, firstLoading, nextLoading, firstError, nextError, generation } = list;
  const canLoadMore = !firstLoading && !firstError && hasMore;

  const onScroll = () => {
    const el = ref.current;
    if (!el || !canLoadMore) return;
    if (el.scrollHeight - el.scrollTop - el.clientHeight < LOAD_MORE_THRESHOLD_PX) onMore();
  };

  // A window taller than the hits loaded so far fills itself page by page.
  useEffect(() => {
    const el = ref.current;
    if (!el || !canLoadMore) return;
    if (el.scrollHeight <= el.clientHeight + FILL_TOLERANCE_PX) onMore();
  }, [hits, canLoadMore, onMore, ref]);

  useLayoutEffect(() => {
    const el = listRef.current;
    const count = el ? el.children.length : 0;
    const last = seen.current;
    if (el && generation !== last.generation) animateEnter(el);
    else if (el && count > last.count) animateElementsEnter([...el.children].slice(last.count) as HTMLElement[]);
    seen.current = { generation, count };
  });

  const centred = { display: "flex", justifyContent: "center", py: "16px" } as const;
  return (
    <Box
      ref={ref}
      data-testid="mod-results"
      onScroll={onScroll}
      sx={{ flex: 1, minHeight: 0, overflowY: "auto", scrollbarGutter: "stable", display: "flex", flexDirection: "column" }}
    >
      {firstLoading ? (
        <Box sx={{ flex: 1, display: "flex", alignItems: "center", justifyContent: "center" }}>
          <LoadingIndicator />
        </Box>
      ) : firstError ? (
        <ErrorView variant="page" error={firstError} onRetry={onRetryFirst} />
      ) : hits.length === 0 ? (
        <Box sx={{ ...centred, fontSize: 12.5, color: "text.secondary", py: "48px" }}>没有找到匹配的 Mod</Box>
      ) : (
        <>
          <Box ref={listRef} sx={{ display: "flex", flexDirection: "column", gap: "8px", flexShrink: 0 }}>
            {hits.map((h) => (
              <ModResultCard key={`${h.source}:${h.id}`} item={h} onOpen={() => onOpen(h, save)} />
            ))}
          </Box>
          {nextLoading && (
            <Box sx={centred}>
              <LoadingIndicator />
            </Box>
          )}
          {nextError && <ErrorView variant="inline" error={nextError} onRetry={onMore} sx={{ mt: "8px" }} />}
          {!hasMore && !nextError && (
            <Box sx={{ ...centred, fontSize: 11.5, color: "text.secondary" }}>
              {hits.length >= total
                ? `已显示全部 ${formatCount(total)} 个结果`
                : `已显示 ${formatCount(hits.length)} 个结果（共 ${formatCount(total)} 个）`}
            </Box>
          )}
        </>
      )}
    </Box>
  );
}

export function ModSearchView() {
  const [source, setSource] = useState<ModSource>("modrinth");
  const [text, setText] = useState("");
  const [applied, setApplied] = useState("");
  const [sort, setSort] = useState("downloads");
  const [gameVersion, setGameVersion] = useState("");
  const [loader, setLoader] = useState("");
  const [lines, setLines] = useState<string[]>([]);
  const [list, setList] = useState<ListState>({
    hits: [],
    total: 0,
    hasMore: false,
    firstLoading: true,
    nextLoading: false,
    firstError: null,
    nextError: null,
    generation: 0,
  });
  const [opened, setOpened] = useState<ResourceHit | null>(null);
  const [showDetail, setShowDetail] = useState(false);
  const counter = useRef(0);
  const inFlight = useRef(false);
  const alive = useRef(true);
  const seen = useRef({ generation: 0, count: 0 });

  const search = useMemo(
    () => ({ source, query: applied, sort, gameVersion: gameVersion || null, loader: loader || null }),
    [source, applied, sort, gameVersion, loader],
  );
  const searchRef = useRef(search);
  searchRef.current = search;
  const hitCount = useRef(0);
  hitCount.current = list.hits.length;

  useEffect(() => {
    alive.current = true;
    invoke<string[]>("mod_version_lines").then(
      (l) => alive.current && Array.isArray(l) && setLines(l),
      () => {},
    );
    return () => {
      alive.current = false;
    };
  }, []);

  const requestPage = useCallback(async (offset: number) => {
    const n = ++counter.current;
    const first = offset === 0;
    if (first) setList((s) => ({ ...s, firstLoading: true, firstError: null, nextError: null }));
    else {
      inFlight.current = true;
      setList((s) => ({ ...s, nextLoading: true, nextError: null }));
    }
    try {
      const page = await cachedCommand<ResourceSearchPage>("mod_search", { ...searchRef.current, offset });
      if (!alive.current || counter.current !== n) return;
      setList((s) => ({
        ...s,
        hits: first ? page.items : [...s.hits, ...page.items],
        total: page.total,
        hasMore: page.hasMore,
        generation: first ? s.generation + 1 : s.generation,
      }));
    } catch (e) {
      if (!alive.current || counter.current !== n) return;
      if (first) setList((s) => ({ ...s, firstError: toAppError(e, "搜索失败") }));
      else setList((s) => ({ ...s, nextError: toAppError(e, "加载下一页失败"), hasMore: false }));
    } finally {
      if (alive.current && counter.current === n) setList((s) => ({ ...s, firstLoading: false, nextLoading: false }));
      inFlight.current = false;
    }
  }, []);

  // Any change of what defines the search starts over from the first page.
  useEffect(() => {
    void requestPage(0);
  }, [search, requestPage]);

  useEffect(() => {
    const timer = setTimeout(() => setApplied(text.trim()), SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [text]);

  const more = useCallback(() => {
    if (inFlight.current) return;
    void requestPage(hitCount.current);
  }, [requestPage]);

  const open = useCallback((hit: ResourceHit, save: () => void) => {
    save();
    setOpened(hit);
    setShowDetail(true);
  }, []);

  useNestedPage(showDetail && opened ? opened.title : null, () => setShowDetail(false));

  const toolbar = (
    <Box sx={{ display: "flex", alignItems: "center", gap: "8px", height: 40, mb: "12px", flexShrink: 0 }}>
      <Box
        sx={{
          p: "3px",
          borderRadius: 999,
          backgroundColor: (t) => alpha(t.palette.text.primary, 0.06 * t.palette.surface.opacity),
          backdropFilter: (t) => t.palette.surface.filter,
          flexShrink: 0,
        }}
      >
        <Tabs
          value={source}
          onChange={(_, v) => setSource(v)}
          aria-label="下载源"
          sx={{
            minHeight: 34,
            "& .MuiTabs-indicator": {
              height: "100%",
              borderRadius: 999,
              backgroundColor: "primary.main",
              boxShadow: (t) => `inset 0 0 0 1px ${alpha(t.palette.brand.ink, 0.22)}`,
              zIndex: 0,
            },
          }}
        >
          {SOURCES.map(([v, label]) => (
            <Tab
              key={v}
              value={v}
              label={label}
              disableRipple
              sx={{
                minHeight: 34,
                height: 34,
                px: "16px",
                py: 0,
                fontSize: 13,
                fontWeight: 500,
                textTransform: "none",
                zIndex: 1,
                borderRadius: 999,
                color: "text.secondary",
                "&.Mui-selected": { color: "primary.contrastText" },
                "&:not(.Mui-selected):hover": { color: "text.primary", backgroundColor: "action.hover" },
              }}
            />
          ))}
        </Tabs>
      </Box>
      <TextField
        size="small"
        label="搜索 Mod"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") setApplied(text.trim());
        }}
        sx={{ flex: 1, minWidth: 0 }}
        slotProps={{
          input: {
            endAdornment: (
              <InputAdornment position="end">
                <SearchRoundedIcon fontSize="small" />
              </InputAdornment>
            ),
          },
        }}
      />
      <FilterSelect label="平台" width={96} value={loader} options={LOADERS} onChange={setLoader} />
      <FilterSelect
        label="游戏版本"
        width={100}
        value={gameVersion}
        options={[["", "全部版本"], ...lines.map((l): [string, string] => [l, l])]}
        onChange={setGameVersion}
      />
      <FilterSelect label="排序" width={84} value={sort} options={SORTS} onChange={setSort} />
    </Box>
  );

  const render = (key: "list" | "detail") =>
    key === "detail" && opened ? (
      <Suspense fallback={null}>
        <ModDetailView item={opened} />
      </Suspense>
    ) : (
      <Box sx={{ flex: 1, minHeight: 0, display: "flex", flexDirection: "column" }}>
        {toolbar}
        <ResultArea list={list} seen={seen} onMore={more} onRetryFirst={() => void requestPage(0)} onOpen={open} />
      </Box>
    );

  return <PageTransition pageKey={showDetail && opened ? "detail" : "list"} initial={false} render={render} />;
}

export default ModSearchView;
