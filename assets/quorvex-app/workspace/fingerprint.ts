// Duplicate keys of queue items: the path for files the core brought in, else a digest of
// the bytes. The "path:" prefix keeps the two kinds from ever matching.

type Digest = Pick<SubtleCrypto, "digest">;

const windowsPath = /^(?:[A-Za-z]:[\\/]|\\\\)/;

export function pathFingerprint(path: string): string {
  // Windows paths name one file in any case and with either slash.
  const key = windowsPath.test(path) ? path.replace(/\\/g, "/").toLowerCase() : path;
  return `path:${key}`;
}

function fnv1a(bytes: Uint8Array, backwards: boolean): number {
  let hash = 0x811c9dc5;
  const n = bytes.length;
  for (let i = 0; i < n; i++) {
    hash ^= bytes[backwards ? n - 1 - i : i];
    hash = Math.imul(hash, 0x01000193);
  }
  return hash | 0;
}

// `subtle` null: the page has no digest facility.
export async function fingerprintFile(
  file: Blob,
  path?: string,
  subtle: Digest | null | undefined = globalThis.crypto?.subtle,
): Promise<string> {
  if (typeof path === "string" && path !== "") return pathFingerprint(path);
  // A typed array, not the buffer: jsdom's buffers come from another realm than its digest.
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (subtle) {
    const digest = new Uint8Array(await subtle.digest("SHA-256", bytes));
    return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
  }
  return `${bytes.length}:${fnv1a(bytes, false)}:${fnv1a(bytes, true)}`;
}
