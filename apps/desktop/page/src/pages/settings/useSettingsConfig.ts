// The settings page's copy of the configuration: every change shows at once and is then replaced by
// the stored configuration the service answers; only the newest request may write the copy.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../../bridge/bridge";
import { errorLine, toAppError, type AppError } from "../../command/appError";
import { useToast } from "../../page/toast";
import { applyUiPrefs, UI_PREF_KEYS_FROM_CONFIG, type UiPrefs } from "../../theme/uiPrefs";
import type { SettingsConfig } from "./types";

export type Piece = { [key: string]: unknown };

const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  v !== null && typeof v === "object" && !Array.isArray(v);

/** Deep merge of a nested piece into a copy of base; lists and null replace whole. */
export function mergePatch<T>(base: T, piece: unknown): T {
  if (!isPlainObject(base) || !isPlainObject(piece)) return (piece === undefined ? base : piece) as T;
  const out: Record<string, unknown> = { ...base };
  for (const [k, v] of Object.entries(piece)) if (v !== undefined) out[k] = mergePatch(out[k], v);
  return out as T;
}

/** Applies the appearance of a configuration to the running page, background included. */
export async function applyAppearanceOf(config: SettingsConfig | null | undefined): Promise<void> {
  let image: string | null = null;
  try {
    const got = await invoke<string | null>("background_image");
    image = typeof got === "string" && got ? got : null;
  } catch {
    image = null;
  }
  const ui = (config?.ui ?? {}) as unknown as Record<string, unknown>;
  const picked: Partial<UiPrefs> = { backgroundImage: image };
  for (const k of UI_PREF_KEYS_FROM_CONFIG) if (k in ui) (picked as Record<string, unknown>)[k] = ui[k];
  applyUiPrefs(picked);
}

export interface SettingsConfigApi {
  config: SettingsConfig | null;
  loading: boolean;
  error: AppError | null;
  patch(partial: Piece): void;
  reset(): void;
  reload(): void;
}

export function useSettingsConfig(): SettingsConfigApi {
  const toast = useToast();
  const [config, setConfig] = useState<SettingsConfig | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<AppError | null>(null);
  const counter = useRef(0);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const reload = useCallback(() => {
    setError(null);
    invoke<SettingsConfig>("config_get").then(
      (c) => {
        if (!alive.current) return;
        setConfig(c);
        setLoading(false);
      },
      (e) => {
        if (!alive.current) return;
        setError(toAppError(e, "读取设置失败"));
        setLoading(false);
      },
    );
  }, []);

  const patch = useCallback(
    (partial: Piece) => {
      const mine = ++counter.current;
      setConfig((c) => (c ? mergePatch(c, partial) : c));
      invoke<SettingsConfig>("config_patch", { patch: partial }).then(
        (stored) => {
          if (alive.current && mine === counter.current) setConfig(stored);
        },
        (e) => {
          if (!alive.current) return;
          toast(errorLine(toAppError(e, "保存设置失败")), "error");
          if (mine === counter.current) reload();
        },
      );
    },
    [reload, toast],
  );

  const reset = useCallback(() => {
    const mine = ++counter.current;
    invoke<SettingsConfig>("config_reset").then(
      (stored) => {
        if (!alive.current) return;
        if (mine === counter.current) {
          setConfig(stored);
          // The defaults restyle the page at once, as an import does.
          void applyAppearanceOf(stored);
        }
        toast("设置已恢复默认", "success");
      },
      (e) => {
        if (!alive.current) return;
        toast(errorLine(toAppError(e, "恢复默认失败")), "error");
        if (mine === counter.current) reload();
      },
    );
  }, [reload, toast]);

  useEffect(() => reload(), [reload]);

  return { config, loading, error, patch, reset, reload };
}
