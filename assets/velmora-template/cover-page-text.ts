// The cover page as one self-contained document: the markup with its style sheet inline and
// one inline module holding the arithmetic, the presets and the page script, in that order.
import markup from "./cover-page.html?raw";
import styleSheet from "./cover-page.css?raw";
import mathSource from "./cover-math.js?raw";
import presetSource from "./cover-presets.js?raw";
import pageSource from "./cover-page.js?raw";

const importStatement = /^\s*import\b[\s{*"'`]/m;

// The parts share one module, so none of them may import; a closing script tag inside a part
// would end the inline script early.
export function assembleCoverPage(html: string, css: string, scripts: Record<string, string>): string {
  for (const [name, source] of Object.entries(scripts)) {
    if (importStatement.test(source)) throw new Error(`${name} holds an import statement`);
  }
  const script = Object.values(scripts).join("\n").replace(/<\/script/gi, "<\\/script");
  const style = css.replace(/<\/style/gi, "<\\/style");
  const styleSlot = "<!--cover-style-->";
  const scriptSlot = "<!--cover-script-->";
  if (!html.includes(styleSlot) || !html.includes(scriptSlot)) throw new Error("the cover markup lacks its slots");
  // Replacement functions, so that "$" in the sources is kept as written.
  return html
    .replace(styleSlot, () => `<style>\n${style}</style>`)
    .replace(scriptSlot, () => `<script type="module">\n${script}</script>`);
}

export const coverPageHtml = assembleCoverPage(markup, styleSheet, {
  "cover-math.js": mathSource,
  "cover-presets.js": presetSource,
  "cover-page.js": pageSource,
});
