// The stand-in for the shell inside chromium: the same globals and message format as the real
// WebKit bridge, with scripted answers. Installed before any page script runs.
export function installTestBridge({ key, config, appInfo }) {
  const calls = [];
  let maximized = false;
  const settings = JSON.parse(JSON.stringify(config));
  const merge = (into, patch) => {
    for (const [k, v] of Object.entries(patch)) {
      if (v && typeof v === "object" && !Array.isArray(v) && into[k] && typeof into[k] === "object") merge(into[k], v);
      else into[k] = v;
    }
  };
  const answers = {
    config_get: () => settings,
    config_patch: ({ patch }) => (merge(settings, patch), settings),
    background_image: () => null,
    app_info: () => appInfo,
    "plugin:window|is_maximized": () => maximized,
    "plugin:window|toggle_maximize": () => {
      maximized = !maximized;
      setTimeout(() => window.__KVR_EVENT__?.("window://resized", { maximized }), 0);
      return null;
    },
    "plugin:window|minimize": () => null,
    "plugin:window|close": () => null,
    "plugin:window|start_dragging": () => null,
    "plugin:window|start_resize_dragging": () => null,
  };
  Object.defineProperty(window, "__KVR__", { value: Object.freeze({ key }), writable: false });
  window.__kvrCalls = calls;
  window.__kvrSettings = settings;
  window.webkit = {
    messageHandlers: {
      kvr: {
        postMessage(message) {
          const { key: sent, cmd, args } = JSON.parse(message);
          // A wrong key gets no answer at all, as with the shell.
          if (sent !== key) return new Promise(() => {});
          calls.push({ cmd, args });
          const answer = answers[cmd];
          if (!answer) {
            if (cmd.startsWith("plugin:")) return Promise.resolve(JSON.stringify({ error: `Command ${cmd} not allowed by ACL` }));
            return Promise.resolve(
              JSON.stringify({
                error: {
                  code: "unsupported",
                  title: "功能尚未实现",
                  message: `命令 ${cmd} 还没有实现`,
                  retryable: false,
                },
              }),
            );
          }
          return Promise.resolve(JSON.stringify({ ok: answer(args) ?? null }));
        },
      },
    },
  };
}
