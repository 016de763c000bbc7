// @vitest-environment node
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const assets = join(dirname(fileURLToPath(import.meta.url)), "..");

describe("carried licence texts equal the installed packages' files", () => {
  it.each([
    ["licenses/@imagemagick-magick-wasm/LICENSE", "@imagemagick/magick-wasm/LICENSE"],
    ["licenses/@imagemagick-magick-wasm/NOTICE", "@imagemagick/magick-wasm/NOTICE"],
    ["licenses/gifenc/LICENSE", "gifenc/LICENSE.md"],
    ["licenses/motion/LICENSE", "motion/LICENSE.md"],
    ["licenses/motion/LICENSE", "motion-dom/LICENSE.md"],
    ["licenses/motion/LICENSE", "motion-utils/LICENSE.md"],
    ["licenses/framer-motion/LICENSE", "framer-motion/LICENSE.md"],
  ])("%s", (carried, installed) => {
    const ours = readFileSync(join(assets, "public", carried));
    const theirs = readFileSync(join(assets, "node_modules", installed));
    expect(ours.length).toBeGreaterThan(0);
    expect(ours.equals(theirs)).toBe(true);
  });
});
