// Loads a screen's modules on demand: its style sheets first, every one of them in place
// and loaded before the module is evaluated. (The bundle's import helper announces the
// module's companion chunks as module preloads without waiting for them.)

// Resolves once the sheet of a link has loaded (rejects when it cannot be loaded).
export type SheetWaiter = (link: HTMLLinkElement) => Promise<void>;

export const waitForSheetLoad: SheetWaiter = (link) =>
  new Promise((resolve, reject) => {
    link.addEventListener("load", () => resolve(), { once: true });
    link.addEventListener("error", () => reject(new Error(`style sheet ${link.href} could not be loaded`)), {
      once: true,
    });
  });

export interface Load<T> {
  sheets: readonly string[]; // URLs, in the order they are added
  module?: () => Promise<T>;
}

export type Loader = <T>(load: Load<T>) => Promise<T | undefined>;

export function createLoader(doc: Document, waitForSheet: SheetWaiter): Loader {
  // One wait per sheet: a sheet already added is neither added nor awaited anew.
  const sheets = new Map<string, Promise<void>>();

  const addSheet = (url: string) => {
    let waiting = sheets.get(url);
    if (!waiting) {
      const present = [...doc.head.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]')].find(
        (l) => l.getAttribute("href") === url,
      );
      const link = present ?? doc.createElement("link");
      if (!present) {
        link.rel = "stylesheet";
        link.setAttribute("href", url);
      }
      waiting = present?.sheet ? Promise.resolve() : waitForSheet(link);
      if (!present) doc.head.appendChild(link);
      sheets.set(url, waiting);
    }
    return waiting;
  };

  return async <T>(load: Load<T>) => {
    await Promise.all(load.sheets.map(addSheet));
    return load.module ? await load.module() : undefined;
  };
}
