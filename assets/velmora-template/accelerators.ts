// Global shortcut texts: recording one from a key press, and showing one the way the
// platform writes its keys.

export type AcceleratorKeyEvent = Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">;

const modifierKeys = new Set(["Meta", "OS", "Control", "Alt", "Shift"]);
const namedCodes: Record<string, string> = {
  Space: "Space",
  ArrowUp: "Up",
  ArrowDown: "Down",
  ArrowLeft: "Left",
  ArrowRight: "Right",
  Enter: "Enter",
  Tab: "Tab",
  Home: "Home",
  End: "End",
  PageUp: "PageUp",
  PageDown: "PageDown",
};

// The main key from the physical key, so that a layout or a held Alt/Shift does not
// change what is recorded.
function mainKey(event: AcceleratorKeyEvent): string | undefined {
  const code = event.code ?? "";
  const letterOrDigit = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(code);
  if (letterOrDigit) return letterOrDigit[1] ?? letterOrDigit[2];
  if (/^F(?:[1-9]|1[0-9]|2[0-4])$/.test(code)) return code;
  if (Object.hasOwn(namedCodes, code)) return namedCodes[code];
  if (/^[a-z0-9]$/i.test(event.key)) return event.key.toUpperCase();
  return undefined;
}

// "escape" cancels the recording, "" clears the shortcut, undefined keeps recording.
export function acceleratorFromKeyEvent(event: AcceleratorKeyEvent): string | undefined {
  if (event.key === "Escape") return "escape";
  if (event.key === "Backspace" || event.key === "Delete") return "";
  if (modifierKeys.has(event.key)) return undefined;
  const parts: string[] = [];
  if (event.ctrlKey) parts.push("Control");
  if (event.metaKey) parts.push("Super");
  if (event.altKey) parts.push("Alt");
  if (event.shiftKey) parts.push("Shift");
  if (parts.length === 0) return undefined;
  const key = mainKey(event);
  return key === undefined ? undefined : [...parts, key].join("+");
}

const macSigns: Record<string, string> = {
  CommandOrControl: "⌘",
  CmdOrCtrl: "⌘",
  Super: "⌘",
  Command: "⌘",
  Meta: "⌘",
  Control: "⌃",
  Ctrl: "⌃",
  Alt: "⌥",
  Shift: "⇧",
};

export function formatAccelerator(text: string, platform: string): string {
  if (text === "") return "—";
  const parts = text.split("+");
  if (platform === "darwin") return parts.map((part) => (Object.hasOwn(macSigns, part) ? macSigns[part] : part)).join(" ");
  const superName = platform === "win32" ? "Win" : "Super";
  const names: Record<string, string> = {
    CommandOrControl: "Ctrl",
    CmdOrCtrl: "Ctrl",
    Super: superName,
    Command: superName,
    Meta: superName,
    Control: "Ctrl",
    Ctrl: "Ctrl",
  };
  return parts.map((part) => (Object.hasOwn(names, part) ? names[part] : part)).join(" + ");
}
