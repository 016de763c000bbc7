// A stand-in for the desktop shell's script interface: it records every call, answers as
// scripted and delivers events, drags, sizes and channel messages on demand.

type Answer = { value: unknown } | { reject: unknown } | ((args: unknown) => Promise<unknown>);

export interface Call {
  name: string;
  args: string; // the argument JSON text, as the shell posts it
}

type Pending<T> = { resolve: (v: T) => void; reject: (e: unknown) => void };

export class FakeShell implements QuorvexShell {
  readonly calls: Call[] = [];
  readonly ops: Call[] = [];
  // Every command and window operation together, in the order they were made.
  readonly log: Call[] = [];
  private answers = new Map<string, Answer>();
  private listeners = new Map<string, Set<(payload: unknown) => void>>();
  private resized = new Set<(size: { width: number; height: number }) => void>();
  private drops = new Set<(e: { type: "enter" | "over" | "leave" } | { type: "drop"; paths: string[] }) => void>();
  private channels = new Map<number, (message: unknown) => void>();
  private nextChannel = 1;
  // When set, listen() and onDragDrop() wait for release() (or fail) before completing.
  holdSubscriptions = false;
  private held: Pending<void>[] = [];
  scale: () => Promise<number> = async () => 1;
  setThemeAnswer: () => Promise<null> = async () => null;
  windowOpAnswer: (op: string) => Promise<null> = async () => null;

  constructor(readonly windowLabel = "main") {}

  answer(name: string, value: unknown) {
    this.answers.set(name, { value });
  }
  reject(name: string, error: unknown) {
    this.answers.set(name, { reject: error });
  }
  answerWith(name: string, fn: (args: unknown) => Promise<unknown>) {
    this.answers.set(name, fn);
  }

  invoke(command: string, args?: object): Promise<unknown> {
    const text = JSON.stringify(args ?? {});
    this.calls.push({ name: command, args: text });
    this.log.push({ name: command, args: text });
    const a = this.answers.get(command);
    if (typeof a === "function") return a(JSON.parse(text));
    if (a && "reject" in a) return Promise.reject(a.reject);
    return Promise.resolve(a ? a.value : null);
  }

  private async gate() {
    if (!this.holdSubscriptions) return;
    await new Promise<void>((resolve, reject) => this.held.push({ resolve, reject }));
  }
  release() {
    for (const p of this.held.splice(0)) p.resolve();
  }
  failSubscriptions(error: unknown) {
    for (const p of this.held.splice(0)) p.reject(error);
  }

  private add<T>(set: Set<T>, cb: T) {
    set.add(cb);
    return () => {
      set.delete(cb);
    };
  }

  async listen(event: string, handler: (payload: unknown) => void) {
    await this.gate();
    if (!this.listeners.has(event)) this.listeners.set(event, new Set());
    return this.add(this.listeners.get(event)!, handler);
  }

  channel(onMessage: (message: unknown) => void) {
    const id = this.nextChannel++;
    this.channels.set(id, onMessage);
    return Object.freeze({ toJSON: () => ({ __channel: id }) });
  }

  // Deliveries from the core.
  emit(event: string, payload?: unknown) {
    for (const h of [...(this.listeners.get(event) ?? [])]) h(payload);
  }
  sendOnChannel(id: number, message: unknown) {
    this.channels.get(id)?.(message);
  }
  resize(width: number, height: number) {
    for (const h of [...this.resized]) h({ width, height });
  }
  drag(e: { type: "enter" | "over" | "leave" } | { type: "drop"; paths: string[] }) {
    for (const h of [...this.drops]) h(e);
  }
  listenerCount(event: string) {
    return this.listeners.get(event)?.size ?? 0;
  }

  window = {
    setTheme: (theme: "light" | "dark" | null) => {
      this.record("set_theme", { theme });
      return this.setThemeAnswer();
    },
    startDragging: () => this.windowOp("start_dragging", {}),
    startResizeDragging: (direction: string) => this.windowOp("start_resize_dragging", { direction }),
    setAlwaysOnTop: (on: boolean) => this.windowOp("set_always_on_top", { on }),
    setContentProtected: (on: boolean) => this.windowOp("set_content_protected", { on }),
    showPluginPage: (document: string, base: string, rect: object) =>
      this.windowOp("show_plugin_page", { document, base, rect }),
    placePluginPage: (rect: object) => this.windowOp("place_plugin_page", { rect }),
    closePluginPage: () => this.windowOp("close_plugin_page", {}),
    scaleFactor: () => this.scale(),
    onResized: async (cb: (size: { width: number; height: number }) => void) => this.add(this.resized, cb),
    onDragDrop: async (
      cb: (e: { type: "enter" | "over" | "leave" } | { type: "drop"; paths: string[] }) => void,
    ) => {
      await this.gate();
      return this.add(this.drops, cb);
    },
  };

  private record(name: string, args: object) {
    const call = { name, args: JSON.stringify(args) };
    this.ops.push(call);
    this.log.push(call);
  }

  private windowOp(name: string, args: object) {
    this.record(name, args);
    return this.windowOpAnswer(name);
  }
}

// Lets pending promise callbacks run.
export const settle = () => new Promise<void>((r) => setTimeout(r, 0));
