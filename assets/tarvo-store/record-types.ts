// Records the main window's settings and the desktop store both hold: the watermark, the
// batch-rename request and the folder-watch task. They sit here, importing nothing, so the
// store and the settings modules can share them without importing each other.

export interface WatermarkSettings {
  enabled: boolean;
  kind: "text" | "image" | "blind";
  text: string;
  imageDataUrl: string;
  imageName: string;
  imageScale: number;
  blindStrength: number;
  layout: "tile" | "single";
  fontFamily: string;
  fontScale: number;
  color: string;
  opacity: number;
  rotation: number;
  density: number;
  positionX: number;
  positionY: number;
  shadow: boolean;
  shadowBlur: number;
  shadowColor: string;
}

export interface BatchRenameRequest {
  rootFolder: string;
  folderPattern: string;
  renameTemplate: string;
  firstPadding: number;
  secondPadding: number;
  wordSeparator?: string;
  preserveOriginal?: boolean;
  outputFormat?: string;
  quality?: number;
}

// One folder-watch task: the core's watch settings plus the interface's id, name and switch.
export interface WatchTask {
  id: string;
  name: string;
  enabled: boolean;
  inputFolder: string;
  inputFolders: string[];
  outputFolder: string;
  outputSuffix?: string;
  renameTemplate?: string;
  mode: string;
  quality: number;
  scale: number;
  format: string;
  resize: boolean;
  resizeMode: string;
  maxWidth: number;
  maxHeight: number;
  stripMetadata: boolean;
  preventLarger: boolean;
  targetSizeKb?: number;
  onlyWhenNeeded: boolean;
  notifyOnComplete: boolean;
  showFloatingResult: boolean;
  folderRename?: BatchRenameRequest | null;
}
