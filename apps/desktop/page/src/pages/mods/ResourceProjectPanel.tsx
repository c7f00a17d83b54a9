import { useState } from "react";
import { Box, Button, ButtonBase, Chip, Paper } from "@mui/material";
import ExpandMoreRoundedIcon from "@mui/icons-material/ExpandMoreRounded";
import { ErrorView } from "../../command/ErrorView";
import type { AppError } from "../../command/appError";
import { LoadingIndicator } from "../../page/LoadingIndicator";
import { collapseMotion, easing } from "../../theme/tokens";
import { CollapseBox } from "../../widgets/CollapseBox";
import { formatCount, formatDate } from "../../widgets/format";
import { MarkdownBody, openExternal } from "./markdown";
import { ProjectIcon } from "./ModResultCard";
import type { ResourceHit, ResourceProject } from "./types";

const SIDES: Record<string, string> = { required: "必需", optional: "可选", unsupported: "不支持" };
const sideText = (s: string) => SIDES[s] ?? s;

export function ProjectDetails({ project }: { project: ResourceProject }) {
  const chip = { height: 18, fontSize: 11 } as const;
  const links = project.links ?? [];
  return (
    <Box sx={{ display: "flex", flexDirection: "column", gap: "8px" }}>
      <Box data-testid="project-chips" sx={{ display: "flex", flexWrap: "wrap", gap: "6px" }}>
        {(project.loaders ?? []).map((l) => (
          <Chip key={`l:${l}`} size="small" label={l} sx={chip} color="primary" />
        ))}
        {(project.categories ?? []).map((c) => (
          <Chip key={`c:${c}`} size="small" label={c} variant="outlined" sx={chip} />
        ))}
        {project.clientSide && <Chip size="small" variant="outlined" sx={chip} label={`客户端 ${sideText(project.clientSide)}`} />}
        {project.serverSide && <Chip size="small" variant="outlined" sx={chip} label={`服务端 ${sideText(project.serverSide)}`} />}
        {project.license && <Chip size="small" variant="outlined" sx={chip} label={project.license} />}
      </Box>
      {(project.gallery ?? []).length > 0 && (
        <Box sx={{ display: "flex", gap: "8px", overflowX: "auto", scrollbarWidth: "none", "&::-webkit-scrollbar": { display: "none" } }}>
          {project.gallery.map((g, i) => (
            <ButtonBase
              key={`${g.url}:${i}`}
              onClick={() => openExternal(g.url)}
              sx={{ flexShrink: 0, width: 150, height: 92, borderRadius: "8px", overflow: "hidden" }}
            >
              <Box component="img" src={g.url} alt={g.title ?? ""} loading="lazy" sx={{ width: "100%", height: "100%", objectFit: "cover" }} />
            </ButtonBase>
          ))}
        </Box>
      )}
      {project.body && <MarkdownBody text={project.body} />}
      {(links.length > 0 || project.url) && (
        <Box sx={{ display: "flex", flexWrap: "wrap", gap: "6px" }}>
          {links.map((l, i) => (
            <Button key={`${l.url}:${i}`} size="small" variant="outlined" onClick={() => openExternal(l.url)}>
              {l.label}
            </Button>
          ))}
          {project.url && (
            <Button size="small" variant="text" onClick={() => openExternal(project.url as string)}>
              项目主页
            </Button>
          )}
        </Box>
      )}
    </Box>
  );
}

export interface ResourceProjectPanelProps {
  item: ResourceHit;
  project: ResourceProject | null;
  loading: boolean;
  error: AppError | null;
  onRetry(): void;
}

export default function ResourceProjectPanel({ item, project, loading, error, onRetry }: ResourceProjectPanelProps) {
  const [expanded, setExpanded] = useState(false);
  const description = project?.description || item.description;
  const downloads = project?.downloads ?? item.downloads;
  const updated = project?.updated ?? item.updated;
  const icon = project?.iconUrl || item.iconUrl;
  const author = project?.author || item.author;
  const secondary = { fontSize: 11.5, color: "text.secondary" } as const;
  return (
    <Paper variant="outlined" data-testid="project-panel" sx={{ flexShrink: 0, overflow: "hidden" }}>
      <ButtonBase
        aria-expanded={expanded}
        onClick={() => setExpanded((v) => !v)}
        sx={{ width: "100%", textAlign: "left", justifyContent: "flex-start", alignItems: "flex-start", gap: "12px", p: "12px 14px" }}
      >
        <ProjectIcon url={icon} title={item.title} size={32} />
        <Box sx={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column", gap: "2px" }}>
          <Box sx={{ display: "flex", alignItems: "baseline", gap: "8px", minWidth: 0 }}>
            <Box sx={{ fontSize: 13.5, fontWeight: 600, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}>
              {item.title}
            </Box>
            {author && <Box sx={secondary}>{author}</Box>}
          </Box>
          <Box
            sx={{
              ...secondary,
              whiteSpace: "pre-line",
              ...(expanded ? {} : { display: "-webkit-box", WebkitLineClamp: 2, WebkitBoxOrient: "vertical", overflow: "hidden" }),
            }}
          >
            {description || "没有简介"}
          </Box>
          <Box sx={secondary}>
            {formatCount(downloads)} 次下载 · {formatDate(updated)}
          </Box>
        </Box>
        <ExpandMoreRoundedIcon
          sx={{
            fontSize: 18,
            mt: "6px",
            transform: expanded ? "rotate(180deg)" : "none",
            transition: `transform ${collapseMotion.collapse}ms ${easing.outFluent}`,
          }}
        />
      </ButtonBase>
      <CollapseBox open={expanded}>
        <Box sx={{ maxHeight: "38vh", overflowY: "auto", px: "14px", pb: "12px" }}>
          {loading && !project ? (
            <Box sx={{ display: "flex", justifyContent: "center", py: "12px" }}>
              <LoadingIndicator />
            </Box>
          ) : error ? (
            <ErrorView variant="inline" error={error} onRetry={onRetry} />
          ) : project ? (
            <ProjectDetails project={project} />
          ) : (
            <Box sx={secondary}>没有更多详情</Box>
          )}
        </Box>
      </CollapseBox>
    </Paper>
  );
}
