import { useEffect, useState, type ReactNode } from "react";
import { Box, Button, Card, Chip } from "@mui/material";
import LayersRoundedIcon from "@mui/icons-material/LayersRounded";
import DoNotDisturbOnRoundedIcon from "@mui/icons-material/DoNotDisturbOnRounded";
import LocalOfferRoundedIcon from "@mui/icons-material/LocalOfferRounded";
import DownloadRoundedIcon from "@mui/icons-material/DownloadRounded";
import ViewInArRoundedIcon from "@mui/icons-material/ViewInArRounded";
import { invoke } from "../../../bridge/bridge";
import { useUpdateActions, useUpdateView } from "../../../providers/update";
import { alpha } from "../../../theme/colour";
import type { AppInfo } from "../types";

const features: { title: string; text: string; icon: ReactNode }[] = [
  { title: "全新架构", text: "底层重新设计，启动、下载和文件管理各管各的，坏一块不拖累别的。", icon: <LayersRoundedIcon /> },
  { title: "无广告", text: "没有广告，也没有赞助解锁；界面里不会突然冒出不想看的东西。", icon: <DoNotDisturbOnRoundedIcon /> },
  { title: "完全免费", text: "所有功能免费使用，不需要付费解锁，也没有隐藏收费项。", icon: <LocalOfferRoundedIcon /> },
  { title: "多线程下载器", text: "多个连接一起下，慢网会自动换路，大文件也不用干等。", icon: <DownloadRoundedIcon /> },
];

const smallHeading = { fontSize: 10.5, fontWeight: 700, letterSpacing: "0.1em", color: "brand.ink" } as const;

export function AboutSection() {
  const [info, setInfo] = useState<AppInfo | null>(null);
  const { view } = useUpdateView();
  const actions = useUpdateActions();
  useEffect(() => {
    let alive = true;
    invoke<AppInfo>("app_info").then(
      (i) => alive && setInfo(i),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);
  const name = info?.name ?? "Kavrel";
  return (
    <>
      <Card
        variant="outlined"
        sx={(t) => ({
          p: "24px",
          overflow: "hidden",
          backgroundImage: `linear-gradient(135deg, ${alpha(t.palette.primary.main, 0.55)} 0%, ${alpha(t.palette.primary.main, 0.12)} 55%, transparent 100%)`,
        })}
      >
        <Box sx={{ display: "flex", alignItems: "center", gap: "16px" }}>
          <Box
            aria-hidden
            sx={(t) => ({
              width: 64,
              height: 64,
              borderRadius: "18px",
              flexShrink: 0,
              display: "flex",
              alignItems: "center",
              justifyContent: "center",
              background: `linear-gradient(145deg, ${t.palette.primary.main}, ${alpha(t.palette.primary.main, 0.45)})`,
              color: t.palette.primary.contrastText,
              fontSize: 34,
              fontWeight: 800,
            })}
          >
            K
          </Box>
          <Box sx={{ minWidth: 0 }}>
            <Box sx={{ display: "flex", alignItems: "center", gap: "8px" }}>
              <Box sx={{ fontSize: 26, fontWeight: 800 }}>{name}</Box>
              {info && <Chip size="small" color="primary" label={`v${info.version}`} />}
            </Box>
            <Box sx={{ fontSize: 13, color: "text.secondary" }}>一个安静、顺手的 Minecraft 启动器。</Box>
          </Box>
        </Box>
        {info && (
          <Box sx={{ mt: "20px", display: "flex", alignItems: "center", gap: "8px" }}>
            <Chip size="small" label={`${info.targetOs} / ${info.targetArch}`} />
            <Button
              size="small"
              variant="outlined"
              disabled={view?.phase === "checking"}
              onClick={() => void actions.check(false)}
              sx={{ height: 20, fontSize: 10.5, minWidth: 0, px: "8px" }}
            >
              检查更新
            </Button>
          </Box>
        )}
      </Card>
      <Card variant="outlined" sx={{ p: "24px" }}>
        <Box sx={smallHeading}>关于 KVR</Box>
        <Box sx={{ fontSize: 15.5, fontWeight: 800, mt: "4px" }}>先把启动这件事做好</Box>
        {[
          "KVR 是一个 Minecraft 启动器。它不追求把功能表填满，只想把每天都要做的事 做得顺一点：找版本、装模组、点启动，然后进游戏。",
          "所有东西都在本地。没有正版账号也能离线玩；想登录就登录 —— 你的存档和账号只属于你自己。",
        ].map((p) => (
          <Box key={p} sx={{ fontSize: 12.5, color: "text.secondary", lineHeight: 1.95, mt: "8px" }}>
            {p}
          </Box>
        ))}
      </Card>
      <Box sx={{ display: "grid", gridTemplateColumns: "repeat(auto-fill, minmax(220px, 1fr))", gap: "12px" }}>
        {features.map((f) => (
          <Card key={f.title} variant="outlined" sx={{ p: "16px" }}>
            <Box
              sx={(t) => ({
                width: 28,
                height: 28,
                borderRadius: "8px",
                display: "flex",
                alignItems: "center",
                justifyContent: "center",
                backgroundColor: alpha(t.palette.primary.main, 0.18),
                color: t.palette.brand.ink,
                "& svg": { fontSize: 17 },
              })}
            >
              {f.icon}
            </Box>
            <Box sx={{ fontSize: 13.5, fontWeight: 700, mt: "10px" }}>{f.title}</Box>
            <Box sx={{ fontSize: 11.5, color: "text.secondary", mt: "4px" }}>{f.text}</Box>
          </Card>
        ))}
      </Box>
      <Card
        variant="outlined"
        sx={(t) => ({
          p: "24px",
          backgroundImage: `linear-gradient(135deg, ${alpha(t.palette.primary.main, 0.1)} 0%, transparent 58%)`,
        })}
      >
        <Box
          sx={(t) => ({
            width: 42,
            height: 42,
            borderRadius: "12px",
            display: "flex",
            alignItems: "center",
            justifyContent: "center",
            backgroundColor: alpha(t.palette.primary.main, 0.18),
            color: t.palette.brand.ink,
          })}
        >
          <ViewInArRoundedIcon />
        </Box>
        <Box sx={{ ...smallHeading, mt: "12px" }}>鸣谢</Box>
        <Box sx={{ fontSize: 15.5, fontWeight: 800, mt: "4px" }}>感谢 Minecraft</Box>
        <Box sx={{ fontSize: 12.5, color: "text.secondary", lineHeight: 1.95, mt: "8px" }}>
          感谢 Mojang Studios 创造了 Minecraft，也感谢每一位让这个方块世界继续生长的 玩家与创作者。
        </Box>
        <Box sx={{ fontSize: 10.5, color: "text.secondary", mt: "8px" }}>
          Minecraft 是 Mojang Studios 的商标，KVR 与 Mojang、Microsoft 没有隶属关系。
        </Box>
      </Card>
      <Box sx={{ fontSize: 10.5, color: "text.secondary", textAlign: "center" }}>{name}</Box>
    </>
  );
}
