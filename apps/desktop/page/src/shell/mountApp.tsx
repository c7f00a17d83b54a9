import { createRoot, type Root } from "react-dom/client";
import { invoke, installEventSink } from "../bridge/bridge";
import { installShellHandlers } from "../bridge/shellHandlers";
import { applyUiPrefs, UI_PREF_KEYS_FROM_CONFIG, type UiPrefs } from "../theme/uiPrefs";
import { AppRoot } from "./AppRoot";
import type { Config } from "./config";

/** The page's entry: reads the settings and the background before the first render. */
export async function mountApp(): Promise<Root> {
  const root = document.getElementById("root");
  if (!root) throw new Error("找不到 #root 挂载点");
  installEventSink();
  installShellHandlers();

  let bootstrap: Config | null = null;
  try {
    bootstrap = await invoke<Config>("config_get");
  } catch {
    bootstrap = null;
  }
  if (bootstrap?.ui) {
    const ui = bootstrap.ui as unknown as Record<string, unknown>;
    const picked: Partial<UiPrefs> = {};
    for (const k of UI_PREF_KEYS_FROM_CONFIG) if (k in ui) (picked as Record<string, unknown>)[k] = ui[k];
    applyUiPrefs(picked);
  }
  try {
    const image = await invoke<string | null>("background_image");
    if (typeof image === "string" && image) applyUiPrefs({ backgroundImage: image });
  } catch {
    /* no background */
  }

  const app = createRoot(root);
  app.render(<AppRoot bootstrap={bootstrap} />);
  return app;
}
