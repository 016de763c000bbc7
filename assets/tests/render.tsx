// Rendering helpers for the component suites (React's act on jsdom).
import { act, type ReactElement } from "react";
import { createRoot, type Root } from "react-dom/client";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Mounted {
  container: HTMLElement;
  root: Root;
  rerender(element: ReactElement): Promise<void>;
  unmount(): Promise<void>;
}

const mounted = new Set<Mounted>();

export async function mount(element: ReactElement): Promise<Mounted> {
  const container = document.createElement("div");
  document.body.append(container);
  const root = createRoot(container);
  await act(async () => root.render(element));
  const m: Mounted = {
    container,
    root,
    rerender: async (next) => act(async () => root.render(next)),
    unmount: async () => {
      mounted.delete(m);
      await act(async () => root.unmount());
      container.remove();
    },
  };
  mounted.add(m);
  return m;
}

export async function unmountAll() {
  for (const m of [...mounted]) await m.unmount();
}

export const text = (el: Element | null | undefined) => (el?.textContent ?? "").trim();

export async function fire(target: EventTarget, event: Event) {
  await act(async () => {
    target.dispatchEvent(event);
  });
}

export async function click(el: Element | null) {
  if (!el) throw new Error("nothing to click");
  await fire(el, new MouseEvent("click", { bubbles: true, cancelable: true }));
}

// Sets a controlled field's value the way typing does, so React sees the change.
export async function typeInto(el: HTMLInputElement | HTMLTextAreaElement, value: string) {
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  await act(async () => {
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

export function storageEvent(key: string | null, newValue: string | null = null) {
  return new StorageEvent("storage", { key, newValue, storageArea: localStorage });
}

export function buttonByText(root: ParentNode, label: string): HTMLButtonElement {
  const found = [...root.querySelectorAll("button")].find((b) => text(b) === label);
  if (!found) throw new Error(`no button "${label}"`);
  return found;
}

// Picks a value in the select that now shows `current`, the way a user's choice does.
export async function selectIn(root: ParentNode, current: string, value: string) {
  const select = [...root.querySelectorAll("select")].find((s) => s.value === current);
  if (!select) throw new Error(`no select showing ${current}`);
  await act(async () => {
    select.value = value;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  });
}
