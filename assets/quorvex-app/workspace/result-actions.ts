// What the workspace does with finished results: export them through the core, copy one to
// the clipboard, upload one, and enter them in the library. Every action takes one context,
// so each step runs without screens.
import type { QuorVexBridge } from "../../index/bridge";
import { mimeTypeForFileName } from "../../index/formats";
import { runBatch } from "../../velmora-template/batch-planner";
import { refreshUploadTarget, type CompressionSettings } from "../compression-settings";
import { decodeImage as pageDecodeImage, mayNeedDecoding, type DecodedImage } from "../decode-image";
import {
  putLibraryRecord,
  raiseLibraryVersion,
  uploadLibraryRecord,
  uploadingRecordId,
  type LibraryRecord,
} from "../library/library-store";
import { buildOutputName, formatBytes, matchesOutputFormat, normaliseSuffix, sameImageType } from "../output-names";
import type { QueueItem } from "../queue-item";
import type { ExportMode, ExportSettings } from "./export-settings";
import { failureMessage } from "./failure";
import { resultFields, type Workspace } from "./workspace";

export type ResultBridge = Pick<
  QuorVexBridge,
  | "exportImages"
  | "copyCompressedData"
  | "copyText"
  | "selectFolder"
  | "uploadImage"
  | "loadUploadProfile"
  | "showPreferencesWindow"
>;

export interface ResultActionsContext {
  workspace: Workspace;
  bridge: ResultBridge;
  confirm: (text: string) => boolean;
  now: () => number;
  decodeImage: (file: File) => Promise<DecodedImage>;
  // The bytes behind one of the page's object URLs.
  readObjectUrl: (url: string) => Promise<Blob>;
}

export interface PreparedItem {
  item: QueueItem;
  blob: Blob;
}

export interface ExportPayload {
  mode: ExportMode;
  suffix: string;
  fixedFolder?: string;
  items: { sourcePath?: string; outputName: string; data: Uint8Array }[];
}

interface CommandOutcome {
  ok: boolean;
  paths: string[] | null;
  error: string | null;
}

const bytesOf = async (blob: Blob) => new Uint8Array(await blob.arrayBuffer());

// The output name of an item as files and records carry it.
export function outputNameFor(item: QueueItem, settings: ExportSettings): string {
  return buildOutputName(item, normaliseSuffix(settings.exportSuffix), settings.renameTemplate);
}

// Replacing a source keeps its format: the core's encoders take these three by name.
export function overwriteFormat(type: string): string {
  const t = type.toLowerCase();
  if (t === "image/jpeg" || t === "image/jpg" || t === "image/jfif") return "image/jpeg";
  if (t === "image/png" || t === "image/webp") return t;
  return "keep";
}

// An image the web view can show for a result it cannot show itself; none otherwise.
export async function previewImageFor(
  ctx: ResultActionsContext,
  item: QueueItem,
  blob: Blob,
  name: string,
): Promise<Blob | undefined> {
  const type = blob.type.toLowerCase();
  try {
    if (type === "image/heic" || type === "image/heif") return await ctx.readObjectUrl(item.sourceUrl);
    if (mayNeedDecoding(name, type)) {
      const file = new File([blob], name, { type: blob.type || mimeTypeForFileName(name) });
      return (await ctx.decodeImage(file)).blob;
    }
  } catch {
    // The record is still worth keeping; the library shows what it can.
  }
  return undefined;
}

export function libraryRecordFor(
  ctx: ResultActionsContext,
  item: QueueItem,
  blob: Blob,
  extra: { previewBlob?: Blob; outputPath?: string; remoteUrl?: string } = {},
): LibraryRecord {
  const record: LibraryRecord = {
    id: item.id,
    name: outputNameFor(item, ctx.workspace.getState().exportSettings),
    createdAt: ctx.now(),
    originalBytes: item.originalBytes,
    outputBytes: blob.size,
    width: item.outputWidth ?? item.width,
    height: item.outputHeight ?? item.height,
    mimeType: blob.type || item.type,
    blob,
  };
  if (extra.previewBlob) record.previewBlob = extra.previewBlob;
  if (item.sourcePath) record.sourcePath = item.sourcePath;
  if (extra.outputPath) record.outputPath = extra.outputPath;
  if (extra.remoteUrl) record.remoteUrl = extra.remoteUrl;
  return record;
}

export async function saveResultToLibrary(
  ctx: ResultActionsContext,
  item: QueueItem,
  blob: Blob,
  outputPath?: string,
  remoteUrl?: string,
): Promise<void> {
  const name = outputNameFor(item, ctx.workspace.getState().exportSettings);
  const previewBlob = await previewImageFor(ctx, item, blob, name);
  await putLibraryRecord(libraryRecordFor(ctx, item, blob, { previewBlob, outputPath, remoteUrl }));
  raiseLibraryVersion();
}

// Asks the core for the fixed folder; a chosen one is kept in the preferences as well.
export async function chooseExportFolder(ctx: ResultActionsContext): Promise<boolean> {
  const chosen = await ctx.bridge.selectFolder("export");
  if (typeof chosen !== "string" || chosen === "") return false;
  ctx.workspace.setExportSettings({ exportFolder: chosen });
  return true;
}

// Brings one item's result up to what the export needs, compressing it again when its
// current result has the wrong type.
export async function prepareExportItem(
  ctx: ResultActionsContext,
  item: QueueItem,
  mode: ExportMode,
  settings: CompressionSettings,
): Promise<PreparedItem> {
  const ws = ctx.workspace;
  const resultType = item.outputBlob?.type || item.outputType || item.type;
  const acceptable =
    mode === "overwrite" ? sameImageType(resultType, item.type) : matchesOutputFormat(resultType, settings.format);
  if (item.outputBlob && acceptable) return { item, blob: item.outputBlob };
  const used = mode === "overwrite" ? { ...settings, mode: "manual" as const, format: overwriteFormat(item.type) } : settings;
  const current = () => ws.getState().settings === settings;
  ws.updateItem(item.id, { status: "processing", error: undefined });
  try {
    const outcome = await ws.compressItem(item, used);
    if (current()) ws.writeResult(item, outcome);
    const written = current() ? ws.findItem(item.id) : undefined;
    return { item: written ?? { ...item, ...resultFields(outcome, item, undefined) }, blob: outcome.blob };
  } catch (error) {
    if (current()) {
      ws.updateItem(item.id, { status: "error", error: failureMessage(error, ws.pickText("压缩失败", "Optimisation failed")) });
    }
    throw error;
  }
}

export async function buildExportPayload(
  mode: ExportMode,
  settings: ExportSettings,
  prepared: readonly PreparedItem[],
): Promise<ExportPayload> {
  const suffix = normaliseSuffix(settings.exportSuffix);
  const items = await Promise.all(
    prepared.map(async ({ item, blob }) => ({
      sourcePath: item.sourcePath,
      outputName: buildOutputName(item, suffix, settings.renameTemplate),
      data: await bytesOf(blob),
    })),
  );
  const payload: ExportPayload = { mode, suffix, items };
  if (settings.exportFolder !== "") payload.fixedFolder = settings.exportFolder;
  return payload;
}

export async function exportItems(ctx: ResultActionsContext, items: readonly QueueItem[]): Promise<void> {
  const ws = ctx.workspace;
  const { pickText, showNotice } = ws;
  const start = ws.getState();
  if (items.length === 0 || start.busy) return;
  let mode = start.exportSettings.exportMode;
  if (mode === "overwrite" && start.settings.format !== "keep") {
    showNotice(pickText("覆盖源文件时请将输出格式设为“保持原格式”", "Select Keep original format before replacing source files"), "failure");
    return;
  }
  if (
    mode === "overwrite" &&
    start.exportSettings.confirmOverwrite &&
    !ctx.confirm(pickText("确认覆盖源图片？该操作无法在 Quorvex 中撤销。", "Replace the source images? Quorvex cannot undo this action."))
  ) {
    return;
  }
  ws.setBusy(true);
  ws.invalidatePreview();
  ws.setExporting(true);
  try {
    if (mode !== "fixed-folder" && items.some((i) => !i.sourcePath)) {
      mode = "fixed-folder";
      showNotice(
        pickText(
          "部分图片没有源路径，已改为固定文件夹导出",
          "Some images have no source path; exporting them to the fixed folder instead",
        ),
      );
    }
    if (mode === "fixed-folder" && ws.getState().exportSettings.exportFolder === "") {
      let chosen: boolean;
      try {
        chosen = await chooseExportFolder(ctx);
      } catch {
        showNotice(pickText("没有获得文件夹写入权限", "Folder write permission was not granted"), "failure");
        return;
      }
      if (!chosen) return;
    }
    await ws.previewIdle();
    try {
      const settings = ws.getState().settings;
      const latest = items.map((i) => ws.findItem(i.id) ?? i);
      const prepared = await runBatch(latest, ws.batchConcurrency(), (item) =>
        prepareExportItem(ctx, ws.findItem(item.id) ?? item, mode, settings),
      );
      const payload = await buildExportPayload(mode, ws.getState().exportSettings, prepared);
      const answer = (await ctx.bridge.exportImages(payload as unknown as Parameters<ResultBridge["exportImages"]>[0])) as CommandOutcome;
      if (!answer || answer.ok !== true) throw new Error(answer?.error || pickText("导出失败", "Export failed"));
      const paths = Array.isArray(answer.paths) ? answer.paths : null;
      for (let i = 0; i < prepared.length; i++) {
        await saveResultToLibrary(ctx, prepared[i].item, prepared[i].blob, paths?.[i]);
      }
      const count = paths?.length ?? items.length;
      showNotice(pickText(`已写入 ${count} 个文件`, `Wrote ${count} files`));
    } catch (error) {
      showNotice(failureMessage(error, pickText("导出失败", "Export failed")), "failure");
    }
  } finally {
    ws.setBusy(false);
    ws.setExporting(false);
  }
}

export async function copyResult(ctx: ResultActionsContext, item: QueueItem): Promise<void> {
  const ws = ctx.workspace;
  if (!item.outputBlob) return;
  const blob = item.outputBlob ?? item.file;
  try {
    await ctx.bridge.copyCompressedData(await bytesOf(blob), outputNameFor(item, ws.getState().exportSettings));
    await saveResultToLibrary(ctx, item, blob);
    ws.showNotice(ws.pickText(`已复制压缩文件 · ${formatBytes(blob.size)}`, `Optimised file copied · ${formatBytes(blob.size)}`));
  } catch (error) {
    ws.showNotice(failureMessage(error, ws.pickText("复制结果图失败", "Could not copy the result")), "failure");
  }
}

export async function uploadCurrentResult(ctx: ResultActionsContext): Promise<void> {
  const ws = ctx.workspace;
  const item = ws.currentItem();
  if (!item?.outputBlob || uploadingRecordId() === item.id) return;
  // No preview image: the record is written again at once with its link.
  const record = libraryRecordFor(ctx, item, item.outputBlob);
  try {
    await putLibraryRecord(record);
    raiseLibraryVersion();
  } catch (error) {
    ws.showNotice(failureMessage(error, ws.pickText("上传失败", "Upload failed")), "failure");
    return;
  }
  await uploadLibraryRecord(record, ctx.bridge, ws.showNotice, ws.pickText);
}

// The saved upload profile, read once when the main window starts.
export async function loadUploadTargetAtStart(ctx: ResultActionsContext): Promise<void> {
  try {
    await refreshUploadTarget(ctx.bridge);
  } catch {
    ctx.workspace.showNotice(ctx.workspace.pickText("本机上传配置读取失败", "Could not load local hosting settings"), "failure");
  }
}

async function fetchObjectUrl(url: string): Promise<Blob> {
  const answer = await fetch(url);
  return answer.blob();
}

export function pageResultContext(workspace: Workspace, bridge: ResultBridge): ResultActionsContext {
  return {
    workspace,
    bridge,
    confirm: (text) => window.confirm(text),
    now: () => Date.now(),
    decodeImage: (file) => pageDecodeImage(file),
    readObjectUrl: fetchObjectUrl,
  };
}

// The actions bound to one context, as the screens call them.
export function bindResultActions(ctx: ResultActionsContext) {
  return {
    exportItems: (items: readonly QueueItem[]) => exportItems(ctx, items),
    copyResult: (item: QueueItem) => copyResult(ctx, item),
    uploadCurrentResult: () => uploadCurrentResult(ctx),
    saveResultToLibrary: (item: QueueItem, blob: Blob, outputPath?: string, remoteUrl?: string) =>
      saveResultToLibrary(ctx, item, blob, outputPath, remoteUrl),
    chooseExportFolder: () => chooseExportFolder(ctx),
    loadUploadTargetAtStart: () => loadUploadTargetAtStart(ctx),
  };
}

export type ResultActions = ReturnType<typeof bindResultActions>;
