// The cover-maker page and the panels and utilities every window shares.
export { acceleratorFromKeyEvent, formatAccelerator, type AcceleratorKeyEvent } from "./accelerators";
export { BatchPerformancePanel } from "./batch-performance-panel";
export {
  batchConcurrencyKey,
  batchMemoryQueueKey,
  clampBatchConcurrency,
  emptyBatchQueue,
  estimateImageMemory,
  formatMemory,
  isEmptyBatchQueue,
  loadBatchConcurrency,
  loadBatchMemoryQueue,
  memoryPressure,
  planBatchMemory,
  summariseQueueMemory,
  type BatchMemoryQueue,
  type SystemMemory,
} from "./batch-planner";
export { BrandMark } from "./brand-mark";
export { clipboardFileName, fileFromClipboardBytes } from "./clipboard-file";
export { ClipboardSourceControls, splitAppNames } from "./clipboard-source-controls";
export { getLaunchAtLogin, setLaunchAtLogin } from "./launch-at-login";
export { iconNames, NamedIcon } from "./named-icon";
export { UpdateButton, type UpdateBridge, type UpdateCheckResult } from "./update-button";
export { coverPageHtml } from "./cover-page-text";
