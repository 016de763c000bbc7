import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// Run from assets/ (npm run build / npm test); the output lands in the repository's
// desktop-dist/, which the core embeds.
export default defineConfig({
  base: "./",
  plugins: [react(), tailwindcss()],
  // Imports stay as written: only `import type` is dropped, so an import of a missing
  // module fails where it is, also in a test file that never uses the name.
  oxc: { typescript: { onlyRemoveTypeImports: true } },
  build: {
    outDir: "../desktop-dist",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
  worker: { format: "es" },
  test: {
    environment: "jsdom",
    css: true,
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
  },
});
