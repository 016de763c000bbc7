// What the floating window takes in: drops, copied files and images, the pending clipboard
// item, watcher successes and the menu's actions, each made a compression of the list; and
// the update check and the pause flag its listeners also carry.
import { type Dispatch, type RefObject, type SetStateAction, useCallback, useEffect } from "react";

import type { CopiedImage, QuorVexBridge } from "../index/bridge";
import { loadLastUpdateCheck, saveLastUpdateCheck, updateCheckDue } from "../quorvex-app/shell/updates";
import { type DesktopSettings, pickLanguageText, type QuickPreset } from "../tarvo-store/tarvo-store";
import { clipboardFileName } from "../velmora-template/velmora-template";
import { clipboardOverrides, isClipboardAction } from "./floating-logic";
import type { StatusNotice, Tone } from "./floating-footer";
import type { ResultList, WatcherSuccess } from "./result-list";
import type { SettingsUpdate } from "./use-desktop-settings";

export interface FloatingIntake {
  api: QuorVexBridge;
  list: ResultList;
  settingsRef: RefObject<DesktopSettings>;
  update: SettingsUpdate;
  notify: (text: string, tone: Tone) => void;
  setStatus: (value: StatusNotice) => void;
  setDragOver: Dispatch<SetStateAction<boolean>>;
  setPaused: Dispatch<SetStateAction<boolean | null>>;
  pausedByEvent: RefObject<boolean>;
}

// Returns the list's compression of paths, which the page's own picker uses too.
export function useFloatingIntake({ api, list, settingsRef, update, notify, setStatus, setDragOver, setPaused, pausedByEvent }: FloatingIntake) {
  const optimise = useCallback(
    (paths: readonly string[], overrides?: Partial<QuickPreset>) => list.optimise(paths, overrides),
    [list],
  );

  // Intake: drops, copied files and images, the pending item, watcher successes and the menu.
  // A copied image's bytes stay with the core, which caches them from their address.
  const cacheClipboardImage = useCallback(
    async (image: CopiedImage) => {
      const given = {
        name: typeof image.name === "string" ? image.name : undefined,
        type: typeof image.type === "string" ? image.type : undefined,
      };
      const { name } = clipboardFileName(given, "data" in image ? image.data : undefined);
      const path = await api.cacheImageData(image, name);
      if (typeof path !== "string" || path === "") throw new Error("no cached file");
      return path;
    },
    [api],
  );

  const onClipboardPaths = useCallback(
    async (paths: unknown) => {
      const s = settingsRef.current;
      if (!s.clipboardOptimiser || !s.clipboardImageFiles || !Array.isArray(paths)) return;
      await api.showDropzoneWindow().catch(() => {});
      await optimise(paths.filter((p): p is string => typeof p === "string"));
    },
    [api, optimise],
  );

  const onClipboardImage = useCallback(
    async (image: CopiedImage) => {
      const s = settingsRef.current;
      if (!s.clipboardOptimiser || !s.clipboardImageData) return;
      try {
        const path = await cacheClipboardImage(image);
        await api.showDropzoneWindow().catch(() => {});
        await optimise([path]);
      } catch {
        // The clipboard road reports nothing.
      }
    },
    [api, cacheClipboardImage, optimise],
  );

  // A copy the core refused for its size: the image would have come here, so its refusal
  // does, with the core's text.
  const onClipboardRefused = useCallback(
    async (message: unknown) => {
      const s = settingsRef.current;
      if (!s.clipboardOptimiser || !s.clipboardImageData || typeof message !== "string" || message === "") return;
      await api.showDropzoneWindow().catch(() => {});
      notify(message, "error");
    },
    [api, notify],
  );

  const onTrayAction = useCallback(
    async (action: string) => {
      if (action === "upload_current") {
        const snap = list.snapshot();
        const result = snap.items.find((item) => item.id === snap.selectedId) ?? snap.items[0];
        if (result?.output) await list.upload(result);
        return;
      }
      if (!isClipboardAction(action)) return;
      try {
        const paths: string[] = [];
        const image = await api.readClipboardImage(true);
        if (image) {
          paths.push(await cacheClipboardImage(image));
        } else {
          const files = await api.readClipboardPaths();
          if (Array.isArray(files)) paths.push(...files.filter((p): p is string => typeof p === "string"));
        }
        if (paths.length === 0) return;
        const overrides = clipboardOverrides(action, settingsRef.current.preset);
        if (Object.keys(overrides).length > 0) update((s) => ({ preset: { ...s.preset, ...overrides } }));
        await optimise(paths, overrides);
      } catch {
        // Menu actions on the clipboard report nothing.
      }
    },
    [api, list, cacheClipboardImage, optimise, update],
  );
  // Listeners, the pending clipboard item, the update check and the pause flag, in this order.
  useEffect(() => {
    let gone = false;
    const offs = [
      api.onFileDrop((e) => {
        if (e.type === "over") setDragOver(true);
        else {
          setDragOver(false);
          if (e.type === "drop" && e.paths.length > 0) void optimise(e.paths);
        }
      }),
      api.onClipboardPaths((paths) => void onClipboardPaths(paths)),
      api.onClipboardImage((image) => void onClipboardImage(image)),
      api.onClipboardRefused((message) => void onClipboardRefused(message)),
    ];
    api.takePendingClipboard().then(
      (item) => {
        if (gone || item === null || typeof item !== "object") return;
        const pending = item as { kind?: unknown; paths?: unknown; message?: unknown };
        if (Array.isArray(pending.paths)) void onClipboardPaths(pending.paths);
        else if (pending.kind === "image") void onClipboardImage(item as CopiedImage);
        else if (pending.kind === "refused") void onClipboardRefused(pending.message);
      },
      () => {},
    );
    offs.push(api.onWatcherEvent((event) => void list.insertWatcherResult(event as unknown as WatcherSuccess)));
    let updateTimer: ReturnType<typeof setTimeout> | undefined;
    const frequency = settingsRef.current.updateCheckFrequency;
    if (updateCheckDue(frequency, loadLastUpdateCheck(), Date.now())) {
      updateTimer = setTimeout(() => {
        api.checkForUpdates().then(
          (answer) => {
            saveLastUpdateCheck(Date.now());
            const info = answer as { available?: unknown; latestVersion?: unknown } | null;
            if (gone || !info || info.available !== true) return;
            const version = String(info.latestVersion ?? "");
            const language = settingsRef.current.language;
            setStatus({
              text: pickLanguageText(language, `发现 Quorvex ${version}`, `Quorvex ${version} available`),
              updateAvailable: true,
            });
          },
          () => {},
        );
      }, 0);
    }
    offs.push(api.onTrayAction((action) => void onTrayAction(action)));
    offs.push(
      api.onClipboardMonitorPaused((flag) => {
        pausedByEvent.current = true;
        setPaused(flag === true);
      }),
    );
    return () => {
      gone = true;
      clearTimeout(updateTimer);
      for (const off of offs) off();
    };
    // Mounted once: the handlers read the latest settings themselves.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [api, list]);

  return optimise;
}
