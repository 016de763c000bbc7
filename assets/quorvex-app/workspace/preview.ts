// When the live preview compresses: one schedule per change of what it depends on, a
// generation counter that tells a stale compression from a current one, at most one
// pending request and at most one loop working through requests.
import type { CompressionSettings } from "../compression-settings";

export interface PreviewRequest {
  id: string;
  generation: number;
  settings: CompressionSettings;
}

export interface PreviewSchedulerDeps {
  // The item to preview; none while a batch or an export runs.
  target: () => { id: string; type: string } | undefined;
  busy: () => boolean;
  settings: () => CompressionSettings;
  // Works one request through; reads `generation()` to know whether its answer still counts.
  run: (request: PreviewRequest) => Promise<void>;
  // Work that does not depend on the settings, started as the wait begins.
  prepare?: (target: { id: string; type: string }) => void;
}

export const previewDelayMs = 300;
// Re-encoding a GIF is slow: wait longer before starting one.
export const gifPreviewDelayMs = 500;

export function createPreviewScheduler(deps: PreviewSchedulerDeps) {
  let generation = 0;
  let pending: PreviewRequest | null = null;
  let loop: Promise<void> | null = null;
  let cancelSchedule: (() => void) | null = null;

  async function work() {
    while (pending) {
      const request = pending;
      pending = null;
      try {
        await deps.run(request);
      } catch {
        // The runner writes its own failures; a throw must not leave the loop stuck.
      }
    }
    loop = null;
  }

  function cancel() {
    cancelSchedule?.();
    cancelSchedule = null;
  }

  // Replaces the schedule: called whenever any input of the preview changes.
  function schedule() {
    cancel();
    const target = deps.target();
    if (!target) return;
    const mine = ++generation;
    const settings = deps.settings();
    if (!deps.busy()) deps.prepare?.(target);
    const timer = globalThis.setTimeout(
      () => {
        if (deps.busy()) return;
        pending = { id: target.id, generation: mine, settings };
        if (!loop) loop = work();
      },
      target.type === "image/gif" ? gifPreviewDelayMs : previewDelayMs,
    );
    cancelSchedule = () => {
      globalThis.clearTimeout(timer);
      if (pending?.generation === mine) pending = null;
      // A compression of this generation still running is now stale.
      if (generation === mine) generation++;
    };
  }

  return {
    schedule,
    cancel,
    generation: () => generation,
    // Makes whatever runs now stale without a new schedule (a batch takes over).
    invalidate: () => {
      generation++;
    },
    // Resolves once no loop runs.
    idle: async () => {
      while (loop) await loop;
    },
  };
}

export type PreviewScheduler = ReturnType<typeof createPreviewScheduler>;

export const minZoom = 10;
export const maxZoom = 800;
const zoomStep = 1.25;

export function clampZoom(zoom: number): number {
  if (!Number.isFinite(zoom)) return 100;
  return Math.min(maxZoom, Math.max(minZoom, Math.round(zoom)));
}

export const zoomIn = (zoom: number) => clampZoom(zoom * zoomStep);
export const zoomOut = (zoom: number) => clampZoom(zoom / zoomStep);
// Down (a positive delta) zooms out.
export const wheelZoom = (zoom: number, deltaY: number) => clampZoom(zoom * (deltaY > 0 ? 0.9 : 1.1));
