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

// The type and name of a copied image; without its bytes, the given type decides.
export function clipboardFileName(given: { type?: string; name?: string }, bytes?: Uint8Array) {
  const type = (bytes && sniffImageType(bytes.subarray(0, 12))) ?? (given.type || "image/png");
  const extension = type === "image/jpeg" ? "jpg" : type.split("/")[1] || "png";
  const last = (given.name ?? "").split(/[/\\]/).pop() ?? "";
  return { type, name: last !== "" ? last : `clipboard-${Date.now()}.${extension}` };
}

export function fileFromClipboardBytes(bytes: Uint8Array, given: { type?: string; name?: string } = {}): File {
  const { type, name } = clipboardFileName(given, bytes);
  return new File([bytes as BlobPart], name, { type });
}
