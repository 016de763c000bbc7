// A file object for image bytes read from a clipboard: the bytes decide the type where
// they can, the given name keeps only its last component.

function sniffImageType(b: Uint8Array): string | undefined {
  const text = (at: number, s: string) => [...s].every((c, i) => b[at + i] === c.charCodeAt(0));
  if (text(0, "RIFF") && text(8, "WEBP")) return "image/webp";
  if (b[0] === 0xff && b[1] === 0xd8) return "image/jpeg";
  if (b[0] === 0x89 && text(1, "PNG")) return "image/png";
  if (text(0, "GIF")) return "image/gif";
  return undefined;
}

export function fileFromClipboardBytes(bytes: Uint8Array, given: { type?: string; name?: string } = {}): File {
  const type = sniffImageType(bytes.subarray(0, 12)) ?? (given.type || "image/png");
  const extension = type === "image/jpeg" ? "jpg" : type.split("/")[1] || "png";
  const last = (given.name ?? "").split(/[/\\]/).pop() ?? "";
  const name = last !== "" ? last : `clipboard-${Date.now()}.${extension}`;
  return new File([bytes as BlobPart], name, { type });
}
