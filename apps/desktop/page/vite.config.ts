import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The shared chunks that index.html preloads: motion tokens; the loading indicator, error view and
// formatters; the page transition, toasts and appearance store.
const SHARED_CHUNKS: [RegExp, string][] = [
  [/\/src\/theme\/tokens\.ts$/, "tokens"],
  [/\/src\/(page\/LoadingIndicator|command\/ErrorView|command\/appError|widgets\/format)\.tsx?$/, "Loading"],
  [/\/src\/(page\/(PageTransition|animations|toast)|theme\/(uiPrefs|colour))\.tsx?$/, "PageTransition"],
];

export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    sourcemap: false,
    chunkSizeWarningLimit: 2048,
    rolldownOptions: {
      output: {
        strictExecutionOrder: true,
        codeSplitting: {
          includeDependenciesRecursively: false,
          groups: SHARED_CHUNKS.map(([test, name]) => ({ name, test })),
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    css: false,
    // The limits only catch hangs: CI runs these beside the sanitised native suites on a busy machine.
    testTimeout: 30_000,
  },
});
