import { useRef, useState, type ReactNode } from "react";
import {
  Box,
  Button,
  Chip,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  IconButton,
  Menu,
  MenuItem,
  Paper,
  TextField,
  Tooltip,
} from "@mui/material";
import EditRoundedIcon from "@mui/icons-material/EditRounded";
import StarRoundedIcon from "@mui/icons-material/StarRounded";
import StarBorderRoundedIcon from "@mui/icons-material/StarBorderRounded";
import ArticleOutlinedIcon from "@mui/icons-material/ArticleOutlined";
import FolderRoundedIcon from "@mui/icons-material/FolderRounded";
import FolderOpenRoundedIcon from "@mui/icons-material/FolderOpenRounded";
import SaveRoundedIcon from "@mui/icons-material/SaveRounded";
import ExtensionRoundedIcon from "@mui/icons-material/ExtensionRounded";
import PaletteRoundedIcon from "@mui/icons-material/PaletteRounded";
import DescriptionRoundedIcon from "@mui/icons-material/DescriptionRounded";
import { ErrorView } from "../../command/ErrorView";
import { formatBytes, formatLastPlayed } from "../../widgets/format";
import { VersionKindIcon } from "../../widgets/VersionKindIcon";
import { visibleVersionFolders, type VersionFolder, type VersionFolderKind } from "../../widgets/versionFolders";
import { useLaunch } from "../../providers/launch";
import { GameLogDialog } from "./GameLogDialog";
import { LaunchStatusPanel } from "./LaunchStatusPanel";
import type { InstalledVersion, IsolationView, VersionStats } from "./types";

const FOLDER_ICONS: Record<VersionFolderKind["icon"], typeof FolderRoundedIcon> = {
  folder: FolderRoundedIcon,
  folderOpen: FolderOpenRoundedIcon,
  save: SaveRoundedIcon,
  extension: ExtensionRoundedIcon,
  palette: PaletteRoundedIcon,
  description: DescriptionRoundedIcon,
};

export const ICON_TYPES = "image/png,image/jpeg,image/webp";

export interface VersionActions {
  rename(newId: string): Promise<boolean>;
  toggleFavorite(): void;
  pickIcon(file: File): void;
  clearIcon(): void;
  remove(): Promise<boolean>;
  openFolder(folder: VersionFolder): void;
  openSettings(): void;
}

function Fact({ label, value }: { label: string; value: string }) {
  return (
    <Box sx={{ display: "flex", gap: 2, fontSize: 12.5, py: 0.4 }}>
      <Box sx={{ color: "text.secondary", flexShrink: 0 }}>{label}</Box>
      <Tooltip title={value}>
        <Box sx={{ ml: "auto", textAlign: "right", minWidth: 0, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
          {value}
        </Box>
      </Tooltip>
    </Box>
  );
}

export function VersionDetailCard({
  version,
  isolation,
  stats,
  banner,
  actions,
}: {
  version: InstalledVersion;
  isolation: IsolationView | null;
  stats: VersionStats | null;
  banner: ReactNode;
  actions: VersionActions;
}) {
  const v = version;
  const launch = useLaunch();
  const [logOpen, setLogOpen] = useState(false);
  const [renameOpen, setRenameOpen] = useState(false);
  const [renameText, setRenameText] = useState("");
  const [saving, setSaving] = useState(false);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [menuAnchor, setMenuAnchor] = useState<HTMLElement | null>(null);
  const picker = useRef<HTMLInputElement | null>(null);

  const mine = launch.starting === v.id || launch.status?.versionId === v.id;
  const thisRunning = launch.running && launch.status?.versionId === v.id;
  const renameTrimmed = renameText.trim();

  const openRename = () => {
    setRenameText(v.id);
    setRenameOpen(true);
  };
  const saveRename = async () => {
    if (saving) return;
    if (renameTrimmed === "" || renameTrimmed === v.id) {
      setRenameOpen(false);
      return;
    }
    setSaving(true);
    try {
      if (await actions.rename(renameTrimmed)) setRenameOpen(false);
    } finally {
      setSaving(false);
    }
  };
  const confirmDelete = async () => {
    setDeleting(true);
    try {
      if (await actions.remove()) setDeleteOpen(false);
    } finally {
      setDeleting(false);
    }
  };

  const folders = visibleVersionFolders(v, isolation?.enabled ?? false);
  const typeText = v.inheritsFrom ? `${v.versionType} · 继承自 ${v.inheritsFrom}` : v.versionType;

  return (
    <Paper variant="outlined" data-testid="version-detail" sx={{ p: 2, display: "flex", flexDirection: "column", gap: 1.5, minHeight: 0 }}>
      <Box sx={{ display: "flex", alignItems: "center", gap: 1, flexWrap: "wrap" }}>
        <Tooltip title={v.icon ? "更换图标" : "设置图标"}>
          <IconButton
            aria-label={v.icon ? "更换图标" : "设置图标"}
            onClick={(e) => (v.icon ? setMenuAnchor(e.currentTarget) : picker.current?.click())}
            size="small"
          >
            <VersionKindIcon kind={v.kind} size={32} icon={v.icon} />
          </IconButton>
        </Tooltip>
        <input
          ref={picker}
          type="file"
          hidden
          accept={ICON_TYPES}
          data-testid="icon-picker"
          onChange={(e) => {
            const file = e.currentTarget.files?.[0];
            e.currentTarget.value = "";
            if (file) actions.pickIcon(file);
          }}
        />
        <Menu anchorEl={menuAnchor} open={!!menuAnchor} onClose={() => setMenuAnchor(null)}>
          <MenuItem
            onClick={() => {
              setMenuAnchor(null);
              picker.current?.click();
            }}
          >
            换一张
          </MenuItem>
          <MenuItem
            onClick={() => {
              setMenuAnchor(null);
              actions.clearIcon();
            }}
          >
            恢复默认图标
          </MenuItem>
        </Menu>
        <Box
          component="button"
          type="button"
          onClick={openRename}
          sx={{ all: "unset", cursor: "pointer", fontSize: 17, fontWeight: 700, overflowWrap: "anywhere" }}
        >
          {v.id}
        </Box>
        <Tooltip title="改版本名">
          <IconButton aria-label="改版本名" size="small" onClick={openRename}>
            <EditRoundedIcon fontSize="small" />
          </IconButton>
        </Tooltip>
        <Chip size="small" label={v.versionType} />
        {v.javaMajor != null && <Chip size="small" variant="outlined" label={`Java ${v.javaMajor}`} />}
        <Tooltip title={v.favorite ? "取消收藏" : "收藏，列表里排最前"}>
          <IconButton aria-label={v.favorite ? "取消收藏" : "收藏"} size="small" onClick={actions.toggleFavorite}>
            {v.favorite ? <StarRoundedIcon sx={{ color: "warning.main" }} /> : <StarBorderRoundedIcon />}
          </IconButton>
        </Tooltip>
        <Box sx={{ flex: 1 }} />
        <Button size="small" variant="outlined" onClick={actions.openSettings}>
          版本设置
        </Button>
        <Button size="small" variant="outlined" color="error" disabled={deleting || thisRunning} onClick={() => setDeleteOpen(true)}>
          删除
        </Button>
        <Tooltip title="查看日志">
          <IconButton aria-label="查看日志" size="small" onClick={() => setLogOpen(true)}>
            <ArticleOutlinedIcon fontSize="small" />
          </IconButton>
        </Tooltip>
      </Box>

      <Box sx={{ flex: 1, minHeight: 0, overflow: "auto" }}>
        <LaunchStatusPanel status={mine ? launch.status : null} starting={launch.starting === v.id} />
        {v.description && <Box sx={{ fontSize: 12.5, whiteSpace: "pre-line", mb: 1 }}>{v.description}</Box>}
        <Fact label="版本名" value={v.id} />
        <Fact label="版本类型" value={typeText} />
        <Fact label="Java 要求" value={v.javaMajor != null ? `Java ${v.javaMajor}` : "按游戏 JSON"} />
        <Fact label="版本目录" value={`versions/${v.id}`} />
        <Fact label="游戏目录" value={isolation ? isolation.gameDirLabel : "读取中"} />
        {stats && (
          <>
            <Fact label="占用空间" value={formatBytes(stats.sizeBytes)} />
            <Fact label="上次启动" value={formatLastPlayed(stats.lastPlayedMs)} />
          </>
        )}
        {!v.launchable && (
          <ErrorView
            variant="inline"
            severity="warning"
            title="这个版本还不能启动"
            message={v.error || "缺少必要的文件，先去下载页对它点「校验并修复」"}
            sx={{ mt: 1, borderRadius: "10px" }}
          />
        )}
        {banner && <Box sx={{ mt: 1 }}>{banner}</Box>}
      </Box>

      <Box sx={{ display: "grid", gridTemplateColumns: `repeat(${folders.length}, minmax(0, 1fr))`, gap: 1 }}>
        {folders.map((f) => {
          const Icon = FOLDER_ICONS[f.icon];
          return (
            <Button
              key={f.key}
              size="small"
              variant="outlined"
              startIcon={<Icon fontSize="small" />}
              disabled={!v.valid && f.key !== "version"}
              onClick={() => actions.openFolder(f.key)}
              sx={{ minWidth: 0, whiteSpace: "nowrap" }}
            >
              {f.label}
            </Button>
          );
        })}
      </Box>

      <Dialog open={renameOpen} onClose={() => !saving && setRenameOpen(false)} fullWidth maxWidth="xs">
        <DialogTitle>改版本名</DialogTitle>
        <DialogContent>
          <TextField
            autoFocus
            fullWidth
            size="small"
            label="版本名"
            value={renameText}
            onChange={(e) => setRenameText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void saveRename();
              }
            }}
            sx={{ mt: 1 }}
          />
        </DialogContent>
        <DialogActions>
          <Button disabled={saving} onClick={() => setRenameOpen(false)}>
            取消
          </Button>
          <Button
            variant="contained"
            disabled={saving || renameTrimmed === "" || renameTrimmed === v.id}
            onClick={() => void saveRename()}
          >
            {saving ? "正在保存…" : "保存"}
          </Button>
        </DialogActions>
      </Dialog>

      <Dialog open={deleteOpen} onClose={() => !deleting && setDeleteOpen(false)} fullWidth maxWidth="xs">
        <DialogTitle>删除 {v.id}？</DialogTitle>
        <DialogContent>
          <Box sx={{ fontSize: 13.5, lineHeight: 1.7 }}>
            会把这个版本整个目录删掉——jar、natives、mods、<b>存档</b>和版本设置都在里面。共享的库和资源不动。
          </Box>
          <Box sx={{ fontSize: 13.5, color: "error.main", mt: 1 }}>删掉就是真没了，不进回收站。</Box>
        </DialogContent>
        <DialogActions>
          <Button disabled={deleting} onClick={() => setDeleteOpen(false)}>
            取消
          </Button>
          <Button variant="contained" color="error" disabled={deleting} onClick={() => void confirmDelete()}>
            {deleting ? "正在删除…" : "删除"}
          </Button>
        </DialogActions>
      </Dialog>

      <GameLogDialog open={logOpen} onClose={() => setLogOpen(false)} lines={launch.logs} onClear={launch.clearLogs} />
    </Paper>
  );
}
