// The two quantiser functions of gifenc that the palette PNG encoder uses.
declare module "gifenc" {
  export type PaletteFormat = "rgb565" | "rgb444" | "rgba4444";
  export type Palette = number[][];
  export function quantize(
    rgba: Uint8Array | Uint8ClampedArray,
    maxColors: number,
    options?: { format?: PaletteFormat; oneBitAlpha?: boolean | number; clearAlpha?: boolean },
  ): Palette;
  export function applyPalette(rgba: Uint8Array | Uint8ClampedArray, palette: Palette, format?: PaletteFormat): Uint8Array;
}
