// The library view: folder tabs, the bulk bar, one card per record and the quick look.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import type { QuorVexBridge } from "../../index/bridge";
import type { Language } from "../../tarvo-store/tarvo-store";
import { formatBytes, formatSaving } from "../output-names";
import "./library.css";
import {
  bulkRemovalIds,
  deleteLibraryRecord,
  deleteLibraryRecords,
  libraryFoldersKey,
  libraryVersion,
  listLibrarySummaries,
  loadLibraryFolders,
  makeFolderId,
  moveLibraryRecords,
  readLibraryRecords,
  saveLibraryFolders,
  subscribeLibraryVersion,
  subscribeUploadingRecord,
  uploadingRecordId,
  uploadLibraryRecord,
  type BulkRange,
  type LibraryFolders,
  type LibraryRecord,
  type LibrarySummary,
} from "./library-store";
import {
  addFolder,
  folderCounts,
  folderNameLimit,
  folderOf,
  formatRecordTime,
  keyTargetTakesTyping,
  repairAfterLoad,
  stepRecord,
  visibleRecords,
  withoutFolder,
  type LibraryFilter,
  type ViewSelection,
} from "./library-view";
import {
  bytesToRead,
  cardPage,
  cardsToDraw,
  keepHeld,
  morePages,
  PreviewUrls,
  wholeRecord,
  withRead,
  type HeldBytes,
} from "./library-paging";

type PickText = <T>(zh: T, en: T) => T;

export interface LibraryScreenProps {
  bridge: QuorVexBridge | undefined;
  language: Language;
  pickText: PickText;
  showNotice: (text: string, tone?: "success" | "failure") => void;
  onWorkspace: () => void;
  now?: () => number;
}

const errorText = (error: unknown, fallback: string) =>
  error instanceof Error && error.message ? error.message : typeof error === "string" && error ? error : fallback;

interface Shown {
  records: LibrarySummary[]; // every record, without its bytes
  held: ReadonlyMap<string, HeldBytes>; // the bytes of those drawn so far
  loaded: boolean; // nothing is called empty before the first load answers
}

// The records whose bytes the screen needs: the cards drawn and the one in the quick look.
function shownRecords(records: readonly LibrarySummary[], visible: readonly LibrarySummary[], drawCount: number, quickLookId: string | null) {
  const drawn = visible.slice(0, drawCount);
  const quickLook = quickLookId === null ? undefined : records.find((r) => r.id === quickLookId);
  return quickLook && !drawn.includes(quickLook) ? [...drawn, quickLook] : drawn;
}

// Without a way to see the end come near, every card is drawn.
const paged = () => typeof IntersectionObserver !== "undefined";

export function LibraryScreen({ bridge, language, pickText: t, showNotice, onWorkspace, now = Date.now }: LibraryScreenProps) {
  const version = useSyncExternalStore(subscribeLibraryVersion, libraryVersion);
  const uploadingId = useSyncExternalStore(subscribeUploadingRecord, uploadingRecordId);
  const [shown, setShown] = useState<Shown>({ records: [], held: new Map(), loaded: false });
  const previews = useRef(new PreviewUrls()).current;
  const [drawn, setDrawn] = useState(cardPage);
  const more = useRef<HTMLLIElement | null>(null);
  const [folders, setFoldersState] = useState<LibraryFolders>(() => loadLibraryFolders());
  const [filter, setFilter] = useState<LibraryFilter>("all");
  const [selection, setSelection] = useState<ViewSelection>({ selectedId: null, quickLookId: null, checked: new Set() });
  const [range, setRange] = useState<BulkRange>("selected");
  const [newFolder, setNewFolder] = useState("");
  const [reloads, setReloads] = useState(0);
  const reload = useCallback(() => setReloads((n) => n + 1), []);
  const records = shown.records;
  const readFailed = (error: unknown) => showNotice(errorText(error, t("图库读取失败", "Could not open the library")), "failure");
  // What a load needs to read the first screen's bytes with: the view as it is now.
  const viewNow = useRef({ shown, filter, drawn, selection });
  viewNow.current = { shown, filter, drawn, selection };

  // A load reads every record's summary and the bytes of the cards it draws, and draws
  // them all at once; the bytes of the others wait until they are drawn.
  useEffect(() => {
    let live = true;
    (async () => {
      const list = await listLibrarySummaries();
      if (!live) return;
      const view = viewNow.current;
      const selected = repairAfterLoad(list, view.selection);
      const visibleNow = visibleRecords(list, view.filter);
      const count = paged() ? cardsToDraw(visibleNow, view.drawn, selected.selectedId) : visibleNow.length;
      const kept = keepHeld(view.shown.held, list);
      const read = await readLibraryRecords(bytesToRead(shownRecords(list, visibleNow, count, selected.quickLookId), kept));
      if (!live) return;
      const held = withRead(kept, read);
      previews.keepOnly(new Set(held.keys()));
      setShown({ records: list, held, loaded: true });
      setSelection((s) => repairAfterLoad(list, s));
    })().catch((error) => live && readFailed(error));
    return () => {
      live = false;
    };
  }, [version, reloads]);

  // Display URLs go with the window.
  useEffect(() => {
    const release = () => previews.keepOnly();
    window.addEventListener("pagehide", release);
    return () => {
      window.removeEventListener("pagehide", release);
      release();
    };
  }, []);

  useEffect(() => {
    const follow = (e: StorageEvent) => {
      if (e.key === libraryFoldersKey) setFoldersState(loadLibraryFolders());
    };
    window.addEventListener("storage", follow);
    return () => window.removeEventListener("storage", follow);
  }, []);

  const setFolders = (next: LibraryFolders) => {
    saveLibraryFolders(next);
    setFoldersState(loadLibraryFolders());
  };

  const visible = visibleRecords(records, filter);
  const counts = folderCounts(records);
  const drawCount = paged() ? cardsToDraw(visible, drawn, selection.selectedId) : visible.length;
  const total = visible.length;

  // Bytes of records drawn since the load, read once each while the screen is up.
  const reading = useRef(new Set<string>());
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const missing = shown.loaded
    ? bytesToRead(shownRecords(records, visible, drawCount, selection.quickLookId), shown.held).filter((id) => !reading.current.has(id))
    : [];
  useEffect(() => {
    if (missing.length === 0) return;
    for (const id of missing) reading.current.add(id);
    readLibraryRecords(missing)
      .then(
        (read) => mounted.current && setShown((s) => ({ ...s, held: withRead(s.held, read) })),
        (error) => mounted.current && readFailed(error),
      )
      .finally(() => {
        for (const id of missing) reading.current.delete(id);
      });
  }, [missing.join("\n")]);

  useEffect(() => {
    const end = more.current;
    if (!end || !paged()) return;
    // The screen scrolls itself: measured against it, the next page comes a screen early.
    const seen = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) setDrawn((n) => morePages(Math.max(n, drawCount), total));
      },
      { root: end.closest(".library-screen"), rootMargin: "800px 0px" },
    );
    seen.observe(end);
    return () => seen.disconnect();
  }, [drawCount, total]);
  const checked = selection.checked;
  const allChecked = visible.length > 0 && checked.size === visible.length;

  const chooseFilter = (f: LibraryFilter) => {
    setFilter(f);
    setDrawn(cardPage);
    setSelection((s) => ({ ...s, checked: new Set() }));
  };

  const move = (ids: string[], folderId: string) =>
    moveLibraryRecords(ids, folderId).then(reload, (e) => showNotice(errorText(e, t("图库写入失败", "Could not write the library")), "failure"));

  const bulkRemove = async () => {
    const ids = bulkRemovalIds(records, range, checked, now());
    if (ids.length === 0) {
      showNotice(t("没有符合条件的图库记录", "No library entries match this filter"));
      return;
    }
    try {
      await deleteLibraryRecords(ids);
    } catch (error) {
      showNotice(errorText(error, t("图库批量删除失败", "Could not remove the entries")), "failure");
      return;
    }
    setSelection((s) => ({ ...s, checked: new Set([...s.checked].filter((id) => !ids.includes(id))) }));
    reload();
    showNotice(t(`已移除 ${ids.length} 条图库记录，本地文件不受影响`, `Removed ${ids.length} library entries; local files were not changed`));
  };

  const createFolder = () => {
    const id = makeFolderId();
    const next = addFolder(folders, newFolder, id);
    if (!next) return;
    setFolders(next);
    setNewFolder("");
    chooseFilter(id);
  };

  const removeFolder = async (id: string) => {
    const ids = records.filter((r) => folderOf(r) === id).map((r) => r.id);
    try {
      if (ids.length > 0) await moveLibraryRecords(ids, "");
    } catch (error) {
      showNotice(errorText(error, t("图库写入失败", "Could not write the library")), "failure");
      return;
    }
    setFolders(withoutFolder(folders, id));
    chooseFilter("all");
    reload();
  };

  // The record with its bytes: those held for its card, else read now.
  const whole = async (r: LibrarySummary): Promise<LibraryRecord> => {
    const bytes = shown.held.get(r.id);
    if (bytes && bytes.createdAt === r.createdAt) return wholeRecord(r, bytes);
    const read = (await readLibraryRecords([r.id])).get(r.id);
    if (!read) throw new Error(t("图库读取失败", "Could not open the library"));
    return read;
  };

  const copyImage = async (summary: LibrarySummary) => {
    if (!bridge) return;
    try {
      const r = await whole(summary);
      await bridge.copyCompressedData(new Uint8Array(await r.blob.arrayBuffer()), r.name);
      showNotice(t("已复制压缩文件 · ", "Optimised file copied · ") + formatBytes(r.outputBytes || r.blob.size));
    } catch (error) {
      showNotice(errorText(error, t("复制失败", "Copy failed")), "failure");
    }
  };

  const saveFile = async (summary: LibrarySummary) => {
    let r: LibraryRecord;
    try {
      r = await whole(summary);
    } catch (error) {
      readFailed(error);
      return;
    }
    const url = URL.createObjectURL(r.blob);
    const a = document.createElement("a");
    a.href = url;
    a.download = r.name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 3000);
  };

  const reveal = (r: LibrarySummary) => {
    const path = r.outputPath ?? r.sourcePath;
    if (!bridge || !path) return;
    bridge.revealPath(path).catch((e) => showNotice(errorText(e, t("定位失败", "Could not reveal the file")), "failure"));
  };

  const copyLink = (url: string) => {
    const copied = bridge ? bridge.copyText(url) : Promise.reject(new Error());
    copied.then(
      () => showNotice(t("图片链接已复制", "Image URL copied")),
      () => showNotice(t("链接复制失败，请手动复制", "Could not copy the URL; copy it manually"), "failure"),
    );
  };

  const remove = (r: LibrarySummary) =>
    deleteLibraryRecord(r.id).then(
      () => {
        reload();
        showNotice(t("已从图库记录中移除，不会删除本地文件", "Removed from the library; the local file was not deleted"));
      },
      (e) => showNotice(errorText(e, t("图库删除失败", "Could not remove the entry")), "failure"),
    );

  const upload = (summary: LibrarySummary) => {
    if (!bridge) return;
    whole(summary).then((r) => uploadLibraryRecord(r, bridge, showNotice, t), readFailed);
  };

  const openQuickLook = (id: string) => setSelection((s) => ({ ...s, selectedId: id, quickLookId: id }));
  const closeQuickLook = () => setSelection((s) => ({ ...s, quickLookId: null }));
  const stepTo = (step: 1 | -1) =>
    setSelection((s) => {
      const id = stepRecord(records, s.quickLookId ?? s.selectedId, step);
      return { ...s, selectedId: id, quickLookId: s.quickLookId !== null ? id : null };
    });

  const keys = useRef<(e: KeyboardEvent) => void>(() => {});
  keys.current = (e: KeyboardEvent) => {
    if (keyTargetTakesTyping(e.target) || records.length === 0) return;
    if (e.key === " " || e.code === "Space") {
      if (selection.quickLookId === null && selection.selectedId !== null) {
        e.preventDefault();
        openQuickLook(selection.selectedId);
      }
    } else if (e.key === "Escape") {
      if (selection.quickLookId !== null) {
        e.preventDefault();
        closeQuickLook();
      }
    } else if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
      e.preventDefault();
      stepTo(e.key === "ArrowRight" ? 1 : -1);
    }
  };
  useEffect(() => {
    const listener = (e: KeyboardEvent) => keys.current(e);
    window.addEventListener("keydown", listener);
    return () => window.removeEventListener("keydown", listener);
  }, []);

  const folderName = (id: string) => folders.folders.find((f) => f.id === id)?.name;
  const folderOptions = (
    <>
      <option value="">{t("未分类", "Uncategorized")}</option>
      {folders.folders.map((f) => (
        <option key={f.id} value={f.id}>
          {f.name}
        </option>
      ))}
    </>
  );
  const quickLook = records.find((r) => r.id === selection.quickLookId);
  // Until its bytes are read a card shows its frame without an image.
  const previewOf = (r: LibrarySummary) => {
    const bytes = shown.held.get(r.id);
    return bytes && bytes.createdAt === r.createdAt ? previews.of(r.id, bytes) : undefined;
  };

  return (
    <section className="library-screen">
      <header className="library-header">
        <div>
          <p className="library-eyebrow">03 / RESULT LIBRARY</p>
          <h1>
            {t("压过的图，", "Your results,")}
            <br />
            {t("随手就能", "ready to ")}
            <em>{t("再用。", "reuse.")}</em>
          </h1>
          <p className="library-lede">
            {t("优化结果保存在本机图库中；可直接复制图片、定位文件或复制图床链接。", "Optimised results stay in the local library, ready to copy, reveal or upload.")}
          </p>
        </div>
        <div className="library-header-side">
          <span className="library-count">{t(`${records.length} 张结果图`, `${records.length} results`)}</span>
          <button type="button" onClick={reload}>
            <span aria-hidden="true">↻</span> {t("刷新", "Refresh")}
          </button>
        </div>
      </header>

      <div className="library-folders">
        <div className="library-tabs" role="tablist">
          <button type="button" role="tab" aria-selected={filter === "all"} onClick={() => chooseFilter("all")}>
            {t("全部图片", "All images")} <span>{records.length}</span>
          </button>
          <button type="button" role="tab" aria-selected={filter === ""} onClick={() => chooseFilter("")}>
            {t("未分类", "Uncategorized")} <span>{counts.get("") ?? 0}</span>
          </button>
          {folders.folders.map((f) => (
            <button key={f.id} type="button" role="tab" aria-selected={filter === f.id} onClick={() => chooseFilter(f.id)}>
              {f.name} <span>{counts.get(f.id) ?? 0}</span>
            </button>
          ))}
        </div>
        <div className="library-folder-tools">
          <input
            value={newFolder}
            maxLength={folderNameLimit}
            placeholder={t("新文件夹名称", "New folder name")}
            onChange={(e) => setNewFolder(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && createFolder()}
          />
          <button type="button" disabled={newFolder.trim() === ""} onClick={createFolder}>
            {t("新建文件夹", "Create folder")}
          </button>
          <label>
            {t("新压缩结果自动归入", "Automatically file new results in")}
            <select value={folders.defaultFolderId} onChange={(e) => setFolders({ ...folders, defaultFolderId: e.target.value })}>
              {folderOptions}
            </select>
          </label>
          {filter !== "all" && filter !== "" && folderName(filter) !== undefined && (
            <button type="button" onClick={() => void removeFolder(filter)}>
              {t("移除文件夹（图片保留）", "Remove folder (keep images)")}
            </button>
          )}
        </div>
      </div>

      {records.length > 0 && (
        <div className="library-bulk">
          <button
            type="button"
            onClick={() =>
              setSelection((s) => ({ ...s, checked: allChecked ? new Set() : new Set(visible.map((r) => r.id)) }))
            }
          >
            {allChecked ? t("取消全选", "Clear selection") : t("全选", "Select all")}
          </button>
          <span>{t(`已选择 ${checked.size} 张`, `${checked.size} selected`)}</span>
          <select aria-label={t("移除范围", "Range")} value={range} onChange={(e) => setRange(e.target.value as BulkRange)}>
            <option value="selected">{t("删除勾选项", "Selected entries")}</option>
            <option value="day">{t("删除 24 小时以前", "Older than 24 hours")}</option>
            <option value="week">{t("删除 7 天以前", "Older than 7 days")}</option>
            <option value="month">{t("删除 30 天以前", "Older than 30 days")}</option>
            <option value="all">{t("删除全部记录", "All entries")}</option>
          </select>
          <button type="button" onClick={() => void bulkRemove()}>
            {t("批量移除", "Remove batch")}
          </button>
          <span className="library-note">{t("只删除图库记录，不删除本地图片", "Library records only; local images are kept")}</span>
          <select
            aria-label={t("移动到文件夹…", "Move to folder…")}
            disabled={checked.size === 0}
            value="move"
            onChange={(e) => void move([...checked], e.target.value)}
          >
            <option value="move" disabled>
              {t("移动到文件夹…", "Move to folder…")}
            </option>
            {folderOptions}
          </select>
        </div>
      )}

      {!shown.loaded ? null : records.length === 0 ? (
        <div className="library-empty">
          <span aria-hidden="true">◫</span>
          <h2>{t("图库还是空的", "The library is empty")}</h2>
          <p>{t("工作台、导出或悬浮结果生成的图片会出现在这里。", "Images created by the workbench, exports or floating results will appear here.")}</p>
          <button type="button" onClick={onWorkspace}>
            {t("去压缩图片", "Optimise images")}
          </button>
        </div>
      ) : visible.length === 0 ? (
        <p className="library-empty-folder">
          {t(
            "此文件夹尚无图片，可将现有图片移入，或将它设为自动归类目标。",
            "This folder is empty. Move images here or select it as the automatic destination.",
          )}
        </p>
      ) : (
        <ul className="library-cards">
          {visible.slice(0, drawCount).map((r) => (
            <li
              key={r.id}
              className="library-card"
              data-record={r.id}
              tabIndex={0}
              aria-selected={selection.selectedId === r.id}
              onClick={() => setSelection((s) => ({ ...s, selectedId: r.id }))}
              onDoubleClick={() => openQuickLook(r.id)}
              onKeyDown={(e) => {
                if (e.target !== e.currentTarget || (e.key !== "Enter" && e.key !== " ")) return;
                e.preventDefault();
                e.stopPropagation();
                openQuickLook(r.id);
              }}
            >
              <label className="library-check" onClick={(e) => e.stopPropagation()}>
                <input
                  type="checkbox"
                  checked={checked.has(r.id)}
                  onChange={(e) =>
                    setSelection((s) => {
                      const next = new Set(s.checked);
                      if (e.target.checked) next.add(r.id);
                      else next.delete(r.id);
                      return { ...s, checked: next };
                    })
                  }
                />
                {t("选择", "Select")}
              </label>
              <figure className="library-preview">
                <img src={previewOf(r)} alt="" draggable={false} />
                <figcaption>
                  <span>
                    {r.width} × {r.height}
                  </span>
                  <span>{t("双击预览", "Double-click to preview")}</span>
                </figcaption>
              </figure>
              <strong className="library-name" title={r.name}>
                {r.name}
              </strong>
              <p className="library-meta">
                <span>{formatRecordTime(r.createdAt, language)}</span>
                <span>{formatBytes(r.outputBytes)}</span>
                <span>{formatSaving(r.originalBytes, r.outputBytes)}</span>
              </p>
              {r.remoteUrl && (
                <button type="button" className="library-link" onClick={() => copyLink(r.remoteUrl!)}>
                  <span aria-hidden="true">↗</span> <span className="library-url">{r.remoteUrl}</span> {t("复制链接", "Copy URL")}
                </button>
              )}
              <label className="library-folder">
                {t("文件夹", "Folder")}
                <select value={folderOf(r)} onChange={(e) => void move([r.id], e.target.value)}>
                  {folderOptions}
                </select>
              </label>
              <div className="library-actions">
                <button type="button" onClick={() => void copyImage(r)}>
                  ⧉ {t("复制图片", "Copy image")}
                </button>
                <button type="button" onClick={() => void saveFile(r)}>
                  ↓ {t("保存文件", "Save file")}
                </button>
                <button type="button" disabled={uploadingId === r.id} onClick={() => upload(r)}>
                  {uploadingId === r.id
                    ? t("上传中…", "Uploading…")
                    : r.remoteUrl
                      ? t("重新上传", "Upload again")
                      : t("⇧ 上传图床", "⇧ Upload")}
                </button>
                {(r.outputPath || r.sourcePath) && (
                  <button type="button" onClick={() => reveal(r)}>
                    ⌑ {t("定位文件", "Reveal file")}
                  </button>
                )}
                <button type="button" title={t("只删除图库记录，不删除本地文件", "Remove only the library entry, not the local file")} onClick={() => void remove(r)}>
                  {t("移除", "Remove")}
                </button>
              </div>
            </li>
          ))}
          {drawCount < visible.length && <li ref={more} className="library-more" aria-hidden="true" />}
        </ul>
      )}

      {quickLook && (
        <div className="library-backdrop" onMouseDown={(e) => e.target === e.currentTarget && closeQuickLook()}>
          <div className="library-quicklook" role="dialog" aria-modal="true" aria-label={`${t("预览 ", "Preview ")}${quickLook.name}`}>
            <header>
              <span>QUICK LOOK</span>
              <strong>{quickLook.name}</strong>
              <button type="button" title={t("关闭（Esc）", "Close (Esc)")} onClick={closeQuickLook}>
                ×
              </button>
            </header>
            <img src={previewOf(quickLook)} alt="" />
            <p className="library-meta">
              <span>
                {quickLook.width} × {quickLook.height}
              </span>
              <span>{formatBytes(quickLook.outputBytes)}</span>
              <span>{formatSaving(quickLook.originalBytes, quickLook.outputBytes)}</span>
            </p>
            <footer>
              <button type="button" title={t("上一张（←）", "Previous (←)")} onClick={() => stepTo(-1)}>
                ←
              </button>
              <button type="button" onClick={() => void copyImage(quickLook)}>
                ⧉ {t("复制结果图", "Copy result")}
              </button>
              {(quickLook.outputPath || quickLook.sourcePath) && (
                <button type="button" onClick={() => reveal(quickLook)}>
                  ⌑ {t("定位", "Reveal")}
                </button>
              )}
              <button type="button" title={t("下一张（→）", "Next (→)")} onClick={() => stepTo(1)}>
                →
              </button>
            </footer>
          </div>
        </div>
      )}
    </section>
  );
}
