// The main window's compression record; its store functions live beside it.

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

export interface CompressionSettings {
  mode: "lossless" | "balanced" | "small" | "manual" | "auto";
  quality: number;
  scale: number;
  targetSizeKb: number;
  format: string;
  resize: boolean;
  width: number;
  height: number;
  lockRatio: boolean;
  stripMetadata: boolean;
  preventLarger: boolean;
  watermark: WatermarkSettings;
}
