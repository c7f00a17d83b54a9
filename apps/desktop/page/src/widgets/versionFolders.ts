export type VersionFolder = "version" | "game" | "saves" | "mods" | "logs" | "resourcepacks" | "texturepacks";

export interface VersionFolderKind {
  key: VersionFolder;
  label: string;
  icon: "folder" | "folderOpen" | "save" | "extension" | "palette" | "description";
}

export const versionFolderKinds: VersionFolderKind[] = [
  { key: "version", label: "版本目录", icon: "folder" },
  { key: "game", label: "游戏目录", icon: "folderOpen" },
  { key: "saves", label: "存档", icon: "save" },
  { key: "mods", label: "模组", icon: "extension" },
  { key: "resourcepacks", label: "资源包", icon: "palette" },
  { key: "texturepacks", label: "材质包", icon: "palette" },
  { key: "logs", label: "日志", icon: "description" },
];

export interface FolderFacts {
  modable: boolean;
  texturePacks: boolean;
  hasLogs: boolean;
}

export function visibleVersionFolders(version: FolderFacts, isolated: boolean): VersionFolderKind[] {
  return versionFolderKinds.filter((f) => {
    switch (f.key) {
      case "game":
        return !isolated;
      case "mods":
        return version.modable;
      case "resourcepacks":
        return !version.texturePacks;
      case "texturepacks":
        return version.texturePacks;
      case "logs":
        return version.hasLogs;
      default:
        return true;
    }
  });
}
