import { defineConfig } from "vitest/config";
import preact from "@preact/preset-vite";
import type { Plugin } from "vite";

// Same-origin files need no CORS request mode; dropping the attribute keeps the
// style sheet an ordinary fetch under the program's custom scheme.
const noCrossorigin = (): Plugin => ({
  name: "corvane-no-crossorigin",
  enforce: "post",
  transformIndexHtml: (html) => html.replace(/ crossorigin(="[^"]*")?/g, ""),
});

// The page is served from the program's own scheme (corvane://app/), so every
// asset is addressed from the root and nothing may be inlined: the page's
// content security policy admits files of its own origin only.
export default defineConfig({
  plugins: [preact(), noCrossorigin()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        // Fixed names: the files are embedded in the executable, which lists them.
        entryFileNames: "assets/index.js",
        chunkFileNames: "assets/[name].js",
        assetFileNames: "assets/index[extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.{ts,tsx}"],
  },
});
