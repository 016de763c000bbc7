// The batch rename screen: edit a rule, preview the core's plan, then let the core carry it out.
import { useEffect, useRef, useState } from "react";
import type { QuorVexBridge } from "../../index/bridge";
import { makeId } from "../../tarvo-store/tarvo-store";
import type { BatchRenameRequest } from "../compression-settings";
import { failureText } from "../workspace/failure";
import {
  loadLastRenameRequest,
  loadRenameRules,
  renameWatchTask,
  saveLastRenameRequest,
  saveRenameRules,
  withoutRoot,
  type RenamePlan,
  type RenameRule,
} from "./rename-rules";
import { offerWatchTask } from "../tools/tool-queue";
import { holdBackRenamed, renamedPaths } from "./rename-memory";
import "../tools/tools.css";

// Makes and starts a folder-watch task from a tool's settings; answers the text to show.
export type WatchTaskMaker = (settings: Record<string, unknown>, label: string) => Promise<string>;

export type RenameBridge = Pick<QuorVexBridge, "selectFolder" | "previewBatchRename" | "applyBatchRename">;

export interface BatchRenameToolProps {
  bridge: RenameBridge | undefined;
  language: string;
  createWatchTaskFromTool?: WatchTaskMaker;
}

const shownRows = 200;
const numberField = (text: string, min: number, max: number) => {
  const n = Math.round(Number.parseFloat(text));
  return Number.isFinite(n) ? Math.min(max, Math.max(min, n)) : 1;
};

export function BatchRenameTool({ bridge, language, createWatchTaskFromTool }: BatchRenameToolProps) {
  const t = <T,>(zh: T, en: T): T => (language === "en" ? en : zh);
  const [request, setRequest] = useState<BatchRenameRequest>(() => loadLastRenameRequest());
  const [rules, setRules] = useState<RenameRule[]>(() => loadRenameRules());
  const [selectedId, setSelectedId] = useState("");
  const [ruleName, setRuleName] = useState("");
  const [plan, setPlan] = useState<RenamePlan | null>(null);
  // The shown plan is the folder as it is after a rename: a fresh scan must come before
  // another one, or a second click would rename the renamed files.
  const [applied, setApplied] = useState(false);
  // Files the last run renamed in this root folder: held back from the next scan.
  const [renamed, setRenamed] = useState<ReadonlySet<string>>(new Set());
  const [result, setResult] = useState("");
  const resultRef = useRef<HTMLParagraphElement>(null);
  const [notice, setNotice] = useState("");
  const [busy, setBusy] = useState(false);
  const first = useRef(true);

  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    saveLastRenameRequest(request);
  }, [request]);

  const edit = (change: Partial<BatchRenameRequest>) => {
    setRequest((r) => ({ ...r, ...change }));
    setPlan(null);
    setApplied(false);
    setResult("");
    if (change.rootFolder !== undefined && change.rootFolder !== request.rootFolder) setRenamed(new Set());
  };

  // The run's result line is shown beside its button and scrolled to.
  useEffect(() => {
    if (result) resultRef.current?.scrollIntoView?.({ block: "nearest" });
  }, [result]);
  const changeRules = (next: RenameRule[]) => {
    setRules(next);
    saveRenameRules(next);
  };
  const selected = rules.find((r) => r.id === selectedId);
  const customSelected = selected?.custom === true;

  const chooseRule = (id: string) => {
    setSelectedId(id);
    const rule = rules.find((r) => r.id === id);
    if (rule) edit(rule.values);
  };

  const chooseRoot = async () => {
    if (!bridge) return;
    try {
      const folder = await bridge.selectFolder("input");
      if (typeof folder === "string" && folder) {
        edit({ rootFolder: folder });
        setNotice("");
      }
    } catch (error) {
      setNotice(failureText(error));
    }
  };

  const preview = async () => {
    if (!bridge) return;
    if (!request.rootFolder) return setNotice(t("请先选择根目录", "Choose a root folder first"));
    setBusy(true);
    setNotice(t("正在递归扫描图片…", "Scanning images recursively…"));
    try {
      const answer = holdBackRenamed((await bridge.previewBatchRename(request)) as RenamePlan, renamed);
      setPlan(answer);
      setApplied(false);
      setResult("");
      const n = answer.entries.length;
      setNotice(t(`找到 ${n} 张图片，${answer.matched} 张匹配规则`, `${n} images found; ${answer.matched} match`));
    } catch (error) {
      setPlan(null);
      setNotice(failureText(error));
    } finally {
      setBusy(false);
    }
  };

  const apply = async () => {
    if (!bridge) return;
    setBusy(true);
    setNotice(t("正在批量重命名…", "Renaming images…"));
    try {
      const answer = (await bridge.applyBatchRename(request)) as RenamePlan;
      // What was done stays shown, each file with its new name; none is offered again.
      setPlan(answer);
      setApplied(true);
      setRenamed(new Set([...renamed, ...renamedPaths(answer)]));
      const done = t(`已处理 ${answer.renamed} 张，跳过 ${answer.skipped} 张`, `Processed ${answer.renamed}; skipped ${answer.skipped}`);
      setNotice(done);
      setResult(done);
    } catch (error) {
      setNotice(failureText(error));
    } finally {
      setBusy(false);
    }
  };

  const saveAs = () => {
    const name = ruleName.trim().slice(0, 40);
    if (!name) return setNotice(t("先填写规则名称", "Enter a rule name first"));
    const rule: RenameRule = { id: `custom-${makeId()}`, name, custom: true, values: withoutRoot(request) };
    changeRules([...rules, rule]);
    setSelectedId(rule.id);
    setRuleName("");
    setNotice(t("规则已保存", "Rule saved"));
  };
  const update = () => {
    if (!customSelected) return;
    changeRules(rules.map((r) => (r.id === selectedId ? { ...r, values: withoutRoot(request) } : r)));
    setNotice(t("已覆盖保存当前规则", "Current rule updated"));
  };
  const remove = () => {
    if (!customSelected) return;
    changeRules(rules.filter((r) => r.id !== selectedId));
    setSelectedId("");
    setNotice(t("自定义规则已删除", "Custom rule deleted"));
  };

  const makeWatchTask = () =>
    offerWatchTask(createWatchTaskFromTool, renameWatchTask(request), t("批量重命名", "Batch rename"), setNotice);

  const canApply = !busy && !applied && plan !== null && plan.entries.some((e) => e.ready);
  const format = request.outputFormat ?? "keep";

  return (
    <section className="tool-view rename-tool">
      <header>
        <p className="tool-label">BUILT-IN PLUGIN / RENAME</p>
        <h1>
          {t("从目录里提取，", "Extract from folders,")}
          <br />
          {t("批量命名。", "rename in batches.")}
        </h1>
        <p>
          {t(
            "向上查找第一个匹配的父目录，先预览，再安全重命名或转换格式。不会覆盖已有文件。",
            "Find the first matching parent, preview every change, then rename or convert safely without overwriting existing files.",
          )}
        </p>
      </header>
      <section className="tool-panel">
        <div className="rename-console">
          <span className={plan ? "rename-light is-lit" : "rename-light"} />
          <strong>{busy ? t("处理中", "WORKING") : t("规则编辑器", "RULE EDITOR")}</strong>
          <span className="tool-notice">{notice || t("所有处理都在本机完成", "Everything stays on this device")}</span>
        </div>
        <button type="button" className="rename-root" disabled={busy} onClick={() => void chooseRoot()}>
          <span>⌑</span>
          <span>
            <strong>{t("扫描根目录", "Root folder")}</strong>
            <small>{request.rootFolder || t("选择包含多级子目录的文件夹", "Choose a folder with nested images")}</small>
          </span>
          <span>{t("选择", "Choose")}</span>
        </button>
        <div className="rename-grid">
          <label className="tool-field">
            <span>{t("已保存规则", "Saved rule")}</span>
            <select value={selectedId} onChange={(e) => chooseRule(e.target.value)}>
              <option value="">{t("沿用上次设置", "Last-used settings")}</option>
              {rules.map((r) => (
                <option key={r.id} value={r.id}>
                  {r.custom ? `★ ${r.name}` : r.name}
                </option>
              ))}
            </select>
          </label>
          <div className="tool-field">
            <label className="tool-field">
              <span>{t("新规则名称", "New rule name")}</span>
              <input
                value={ruleName}
                maxLength={40}
                placeholder={t("例如：短横线编号", "For example: Hyphen codes")}
                onChange={(e) => setRuleName(e.target.value)}
              />
            </label>
            <div className="tool-actions">
              <button type="button" onClick={saveAs}>{t("另存为", "Save as")}</button>
              <button type="button" disabled={!customSelected} onClick={update}>{t("覆盖保存", "Update")}</button>
              <button type="button" disabled={!customSelected} onClick={remove}>{t("删除", "Delete")}</button>
            </div>
          </div>
          <label className="tool-field">
            <span>{t("父目录匹配规则（正则）", "Parent-folder pattern (regex)")}</span>
            <input value={request.folderPattern} onChange={(e) => edit({ folderPattern: e.target.value })} />
          </label>
          <label className="tool-field">
            <span>{t("新文件名模板", "New filename template")}</span>
            <input value={request.renameTemplate} onChange={(e) => edit({ renameTemplate: e.target.value })} />
            <small className="tool-hint">
              {"{code} {name} {name:words} {name:initials} {ext} {folder} {match} {1} {2} {1:words} {1:initials} {index:03}"}
            </small>
          </label>
          <div className="tool-field">
            <span>{t("数字补齐位数", "Numeric padding")}</span>
            <div className="tool-actions">
              <input type="number" min={1} max={12} value={request.firstPadding} aria-label="firstPadding"
                onChange={(e) => edit({ firstPadding: numberField(e.target.value, 1, 12) })} />
              <span>+</span>
              <input type="number" min={1} max={12} value={request.secondPadding} aria-label="secondPadding"
                onChange={(e) => edit({ secondPadding: numberField(e.target.value, 1, 12) })} />
            </div>
          </div>
          <label className="tool-field">
            <span>{t("词语连接符", "Word separator")}</span>
            <input
              value={request.wordSeparator ?? ""}
              maxLength={12}
              placeholder={t("可填 -、_ 或空格，留空保留原文件名", "Try -, _, or a space; leave empty to keep the original name")}
              onChange={(e) => edit({ wordSeparator: e.target.value.slice(0, 12) })}
            />
            <small className="tool-hint">
              {t(
                "填写后会替换 {name} 中原有的空格、横线、下划线等连接符，也适用于 words 和 initials 占位符",
                "Replaces spaces, hyphens, underscores and other connectors in {name}; also applies to words and initials placeholders",
              )}
            </small>
          </label>
          <label className="tool-field">
            <span>{t("输出格式", "Output format")}</span>
            <select value={format} onChange={(e) => edit({ outputFormat: e.target.value })}>
              <option value="keep">{t("保持原格式", "Keep original format")}</option>
              <option value="image/jpeg">JPEG</option>
              <option value="image/webp">WebP</option>
              <option value="image/png">PNG</option>
            </select>
            <small className="tool-hint">{t("可与重命名在同一个任务中完成", "Convert and rename in one task")}</small>
          </label>
          {format !== "keep" && (
            <label className="tool-field">
              <span>{t("转换质量", "Conversion quality")}</span>
              <input type="number" min={1} max={100} value={request.quality ?? 86}
                onChange={(e) => edit({ quality: numberField(e.target.value, 1, 100) })} />
            </label>
          )}
          <label className="tool-field">
            <span>{t("原图处理", "Original files")}</span>
            <select
              value={request.preserveOriginal ? "keep" : "move"}
              onChange={(e) => edit({ preserveOriginal: e.target.value === "keep" })}
            >
              <option value="move">{t("移动原图（仅保留处理结果）", "Move originals (keep results only)")}</option>
              <option value="keep">{t("保留原图并生成新文件", "Keep originals and create new files")}</option>
            </select>
            <small className="tool-hint">{t("已有目标文件始终跳过，不会覆盖", "Existing destination files are always skipped")}</small>
          </label>
        </div>
        <p className="tool-hint">
          {t(
            "需要持续自动处理时，可在“文件夹监测”中同时设置输出格式和父文件夹命名规则。",
            "For continuous automation, configure both output format and parent-folder naming in Folder Watch.",
          )}
        </p>
        <div className="tool-actions">
          <button type="button" disabled={busy || !createWatchTaskFromTool} onClick={() => void makeWatchTask()}>
            ◎ {t("按此配置添加监控任务", "Add watch task with these settings")}
          </button>
          <button type="button" disabled={busy || !request.rootFolder} onClick={() => void preview()}>
            {busy ? "···" : `⌕ ${t("扫描并预览", "Scan and preview")}`}
          </button>
          <button type="button" className="tool-primary" disabled={!canApply} onClick={() => void apply()}>
            {t("执行处理", "Apply changes")}
          </button>
        </div>
        {result && (
          <p ref={resultRef} className="tool-notice rename-result" role="status">
            ✓ {result}
          </p>
        )}
      </section>
      {plan && (
        <section className="tool-panel rename-plan">
          <h2>
            {t("重命名预览", "Rename preview")}{" "}
            <span className="tool-count">
              {t(`${plan.matched} 个匹配 · ${plan.failed} 个冲突`, `${plan.matched} matches · ${plan.failed} conflicts`)}
            </span>
          </h2>
          <ul className="rename-rows">
            {plan.entries.slice(0, shownRows).map((entry, i) => (
              <li key={`${i}:${entry.source}`} className={entry.ready ? "is-ready" : renamed.has(entry.source) ? "is-done" : "is-blocked"}>
                <span title={entry.source}>{entry.sourceName}</span>
                <span>→</span>
                {!applied && renamed.has(entry.source) ? (
                  <span>{t("刚刚已重命名，不再处理", "Just renamed; left as it is")}</span>
                ) : (
                  <span title={entry.target}>{entry.targetName || entry.error}</span>
                )}
                <span>{entry.error ?? entry.code}</span>
              </li>
            ))}
          </ul>
        </section>
      )}
    </section>
  );
}
