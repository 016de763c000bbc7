// The imported interface fonts in the web view's IndexedDB, shared by every window. Each
// operation opens the database, runs one transaction and closes it again, so no window
// holds a connection that would block another one's upgrade.

export const interfaceFontsDatabase = "quorvex.interface-fonts.v1";
const storeName = "fonts";

export interface InterfaceFont {
  id: string; // "quorvex-ui-" + lower-case hex SHA-256 of the bytes
  family: string; // the file name without its last extension
  data: ArrayBuffer;
}

function open(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    let request: IDBOpenDBRequest;
    try {
      request = indexedDB.open(interfaceFontsDatabase, 1);
    } catch (error) {
      reject(error);
      return;
    }
    request.onupgradeneeded = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains(storeName)) db.createObjectStore(storeName, { keyPath: "id" });
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error("Font storage unavailable"));
  });
}

// Runs `run` in one transaction; answers the request's result once the transaction has
// completed.
async function transact<T>(mode: IDBTransactionMode, run: (store: IDBObjectStore) => IDBRequest<T>): Promise<T> {
  const db = await open();
  try {
    return await new Promise<T>((resolve, reject) => {
      const tx = db.transaction(storeName, mode);
      const request = run(tx.objectStore(storeName));
      tx.oncomplete = () => resolve(request.result);
      tx.onerror = () => reject(tx.error ?? request.error ?? new Error("Font storage failed"));
      tx.onabort = () => reject(tx.error ?? new Error("Font storage aborted"));
    });
  } finally {
    db.close();
  }
}

export const readStoredFont = (id: string): Promise<InterfaceFont | undefined> =>
  transact("readonly", (store) => store.get(id) as IDBRequest<InterfaceFont | undefined>);

export const listStoredFonts = (): Promise<InterfaceFont[]> =>
  transact("readonly", (store) => store.getAll() as IDBRequest<InterfaceFont[]>);

export const putStoredFont = (font: InterfaceFont): Promise<void> =>
  transact("readwrite", (store) => store.put(font)).then(() => undefined);
