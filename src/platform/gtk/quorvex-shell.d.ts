// The shell's script interface in every window (window.__QUORVEX_SHELL__).
interface QuorvexShell {
  readonly windowLabel: string;                                   // "main", "preferences", "dropzone", "crop-<id>"
  invoke(command: string, args?: object): Promise<unknown>;       // rejects with the core's text as a plain string
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  channel(onMessage: (message: unknown) => void): { toJSON(): { __channel: number } }; // messages in send order
  window: {
    setTheme(theme: "light" | "dark" | null): Promise<null>;      // null: follow the system
    startDragging(): Promise<null>;
    startResizeDragging(direction: string): Promise<null>;        // "North", "NorthEast", … "SouthEast", … "West"
    setAlwaysOnTop(on: boolean): Promise<null>;
    setContentProtected(on: boolean): Promise<null>;
    scaleFactor(): Promise<number>;
    // main window: a plugin page in a web view of its own over the page, at `rect` (CSS pixels)
    showPluginPage(document: string, base: string, rect: { x: number; y: number; width: number; height: number }): Promise<null>;
    placePluginPage(rect: { x: number; y: number; width: number; height: number }): Promise<null>;
    closePluginPage(): Promise<null>;
    onResized(cb: (size: { width: number; height: number }) => void): Promise<() => void>;   // physical pixels
    onDragDrop(cb: (e: { type: "enter" | "over" | "leave" } | { type: "drop"; paths: string[] }) => void): Promise<() => void>;
  };
}

interface Window {
  readonly __QUORVEX_SHELL__?: QuorvexShell;
}
