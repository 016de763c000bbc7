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
    setPluginView(open: boolean): Promise<null>;                  // main window: a plugin view opened or closed
    onResized(cb: (size: { width: number; height: number }) => void): Promise<() => void>;   // physical pixels
    onDragDrop(cb: (e: { type: "enter" | "over" | "leave" } | { type: "drop"; paths: string[] }) => void): Promise<() => void>;
  };
}

interface Window {
  readonly __QUORVEX_SHELL__?: QuorvexShell;
}
