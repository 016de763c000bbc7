// A cover from the saved cover preset: the application's own cover page renders the result
// in a hidden frame, and the cover goes to the cache as a PNG for its re-encoding.
import type { QuorVexBridge } from "../index/bridge";
import type { DesktopSettings, QuickPreset } from "../tarvo-store/tarvo-store";
import { coverPageHtml } from "../velmora-template/velmora-template";

export type CoverBridge = Pick<QuorVexBridge, "readImagesFromPaths" | "cacheImageData">;

export const coverPresetKey = "quorvex.cover-preset.v1";
export const coverTimeoutMs = 30_000;

// Scripts and same origin together only because the document is our own cover page text;
// no other document is ever loaded into such a frame.
const frameSandbox = "allow-scripts allow-same-origin";
const frameStyle = "position:fixed;left:-10000px;top:0;width:1024px;height:768px;visibility:hidden;pointer-events:none";

type Say = (zh: string, en: string) => string;

interface CoverGlobal {
  ready?: Promise<unknown>;
  render?: (url: string) => Promise<{ blob?: Blob; format?: unknown; quality?: unknown }>;
}

// Where the re-encoded cover is written, as the quick-compress fields it sets; the caller
// lays them over its own settings.
export interface CoverPlacement {
  exportMode?: string;
  fixedFolder?: string;
}

export interface CoverFile {
  path: string;
  overrides: Partial<QuickPreset>;
  extra: CoverPlacement;
}

// The folder a cover is written to: the output folder when results go there, else the
// folder of the original source (with its separator); empty when there is none.
export function coverFolder(settings: Pick<DesktopSettings, "filePlacement" | "outputFolder">, originalSource: string): string {
  if (settings.filePlacement === "fixed-folder") return settings.outputFolder;
  const cut = Math.max(originalSource.lastIndexOf("/"), originalSource.lastIndexOf("\\"));
  return cut < 0 ? "" : originalSource.slice(0, cut + 1);
}

async function renderInFrame(blob: Blob, say: Say): Promise<{ blob: Blob; format: unknown; quality: unknown }> {
  const frame = document.createElement("iframe");
  frame.setAttribute("sandbox", frameSandbox);
  frame.setAttribute("style", frameStyle);
  frame.setAttribute("data-cover-renderer", "");
  frame.setAttribute("aria-hidden", "true");
  const url = URL.createObjectURL(blob);
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    const work = new Promise<{ blob: Blob; format: unknown; quality: unknown }>((resolve, reject) => {
      frame.addEventListener(
        "load",
        () => {
          const cover = (frame.contentWindow as (Window & { quorVexCover?: CoverGlobal }) | null)?.quorVexCover;
          if (!cover || typeof cover.render !== "function") return reject(say("封面编辑器加载失败", "Cover editor failed to load"));
          Promise.resolve(cover.ready)
            .then(() => cover.render!(url))
            .then((answer) => {
              if (!answer || !(answer.blob instanceof Blob)) throw say("封面生成失败", "Cover rendering failed");
              resolve({ blob: answer.blob, format: answer.format, quality: answer.quality });
            })
            .catch(reject);
        },
        { once: true },
      );
    });
    const timeout = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(say("封面生成超时，请检查预设背景图片", "Cover rendering timed out; check the preset's background image")), coverTimeoutMs);
    });
    frame.srcdoc = coverPageHtml;
    document.body.appendChild(frame);
    return await Promise.race([work, timeout]);
  } finally {
    clearTimeout(timer);
    frame.remove();
    URL.revokeObjectURL(url);
  }
}

function coverFormat(format: unknown): QuickPreset["format"] {
  return format === "jpeg" || format === "png" || format === "webp" ? format : "keep";
}

// Renders the cover of a result and stores it; rejects with the text to show.
export async function renderCoverWithPreset(
  api: CoverBridge,
  result: { output?: string; source: string; originalSource?: string },
  settings: Pick<DesktopSettings, "filePlacement" | "outputFolder" | "preset">,
  say: Say,
  storage: Pick<Storage, "getItem"> = localStorage,
): Promise<CoverFile> {
  const path = result.output ?? result.source;
  let payloads: Record<string, unknown>[] = [];
  try {
    payloads = await api.readImagesFromPaths([path]);
  } catch {
    payloads = [];
  }
  const payload = Array.isArray(payloads) ? (payloads.find((p) => p && p.path === path) ?? payloads[0]) : undefined;
  if (!payload || !(payload.data instanceof Uint8Array)) throw say("无法读取当前图片", "Could not read the current image");
  if (storage.getItem(coverPresetKey) === null) {
    throw say("请先在“封面制作”中设置封面预设，参数会自动保存", "Set a cover preset in Cover Maker first; it is saved automatically");
  }
  const image = new Blob([payload.data as BlobPart], { type: String(payload.type ?? "") });
  const cover = await renderInFrame(image, say);
  const png = new Uint8Array(await cover.blob.arrayBuffer());
  const stored = await api.cacheImageData(png, `cover-${Date.now()}.png`);
  if (typeof stored !== "string" || stored === "") throw say("无法保存封面", "Could not store the cover");
  const quality = typeof cover.quality === "number" && Number.isFinite(cover.quality) ? cover.quality : settings.preset.quality;
  const folder = coverFolder(settings, result.originalSource ?? result.source);
  return {
    path: stored,
    overrides: { mode: "manual", format: coverFormat(cover.format), quality, scale: 100, targetSizeKb: 0, preventLarger: false },
    extra: folder !== "" ? { exportMode: "fixed-folder", fixedFolder: folder } : {},
  };
}
