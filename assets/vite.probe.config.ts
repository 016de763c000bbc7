import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig, type Plugin } from "vite";

// The test-only probe page (tests/probe/) with every file of tests/fixtures/ under
// /fixtures/ and the product's public files at the root, as the product serves them.
// Built into <build>/ui-probe by the core's build; never part of desktop-dist/.
const here = dirname(fileURLToPath(import.meta.url));
const fixtureDir = join(here, "tests", "fixtures");

function fixtures(): Plugin {
  return {
    name: "quorvex-probe-fixtures",
    generateBundle() {
      for (const name of readdirSync(fixtureDir).sort()) {
        this.emitFile({ type: "asset", fileName: `fixtures/${name}`, source: readFileSync(join(fixtureDir, name)) });
      }
    },
  };
}

export default defineConfig({
  root: join(here, "tests", "probe"),
  base: "./",
  publicDir: join(here, "public"),
  plugins: [react(), tailwindcss(), fixtures()],
  oxc: { typescript: { onlyRemoveTypeImports: true } },
  build: {
    outDir: resolve(here, "..", "build", "ui-probe"),
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
  worker: { format: "es" },
});
