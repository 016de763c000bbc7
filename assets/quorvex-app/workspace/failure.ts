// How a failure reads on screen. A failure raised in the interface is an Error with a
// message; a failed core command rejects with the core's own text.

// For places that show their own text unless the interface itself explained the failure.
export function failureMessage(error: unknown, fallback: string): string {
  return error instanceof Error ? error.message : fallback;
}

// For places that show whatever the failure says, core texts included.
export function failureText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
