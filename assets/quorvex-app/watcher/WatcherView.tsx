// The "watcher" view: the task bar, the folder route and the rules of the working copy on
// one side, the activity log on the other. It only renders; the editor does the work.
import type { ReactNode } from "react";
import { outputFormatOptions } from "../../index/formats";
import type { Language } from "../../tarvo-store/tarvo-store";
import type { BatchRenameRequest } from "../compression-settings";
import { formatBytes, formatSaving, formatScale, modeForQuality, savingPercent } from "../output-names";
import {
  clampPadding,
  folderName,
  formatLogTime,
  outputChoiceFor,
  platformLabel,
  renameTemplateHint,
  type WatchEditor,
  type WatchEditorState,
  type WatcherEvent,
  type WatchOutputChoice,
} from "./watch-tasks";

export interface WatcherViewProps {
  state: WatchEditorState;
  editor: WatchEditor;
  platform: unknown;
  language: Language;
}

type Pick2 = <T>(zh: T, en: T) => T;

const modes = [
  { mode: "lossless", quality: 92, zh: "无损优先", en: "Lossless" },
  { mode: "balanced", quality: 82, zh: "智能平衡", en: "Smart balance" },
  { mode: "small", quality: 45, zh: "更小体积", en: "Smaller files" },
] as const;

const atLeastOne = (value: string) => {
  const n = Math.round(Number(value));
  return Number.isFinite(n) && n >= 1 ? n : 1;
};

function Field({ label, children, wide }: { label: string; children: ReactNode; wide?: boolean }) {
  return (
    <label className={wide ? "watcher-field is-wide" : "watcher-field"}>
      <span className="watcher-field-label">{label}</span>
      {children}
    </label>
  );
}

function Check({ label, checked, onChange }: { label: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="watcher-check">
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      <span>{label}</span>
    </label>
  );
}

function logText(event: WatcherEvent, t: Pick2): string {
  if (event.file) return event.file;
  if (event.message) return event.message;
  return event.type === "started" ? t("文件夹监测已启动", "Folder watch started") : t("文件夹监测已停止", "Folder watch stopped");
}

function LogRow({ event, language, t }: { event: WatcherEvent; language: Language; t: Pick2 }) {
  const icon = event.type === "success" ? "✓" : event.type === "error" ? "!" : "•";
  const sized = event.originalBytes !== null && event.outputBytes !== null;
  return (
    <li className={`watcher-log-row is-${event.type}`}>
      <span className="watcher-log-icon" aria-hidden="true">
        {icon}
      </span>
      <span className="watcher-log-text">
        <span className="watcher-log-file" title={logText(event, t)}>
          {logText(event, t)}
        </span>
        <small>
          <time>{formatLogTime(event.time, language)}</time>
          {sized && (
            <>
              {" · "}
              {formatBytes(event.originalBytes!)}
              {" → "}
              {formatBytes(event.outputBytes!)}{" "}
              <b className={savingPercent(event.originalBytes!, event.outputBytes!) < 0 ? "is-larger" : "is-saving"}>
                {formatSaving(event.originalBytes!, event.outputBytes!)}
              </b>
            </>
          )}
        </small>
      </span>
    </li>
  );
}

function FolderRenameFields({
  rule,
  set,
  t,
}: {
  rule: BatchRenameRequest;
  set: (rule: BatchRenameRequest) => void;
  t: Pick2;
}) {
  const padding = (key: "firstPadding" | "secondPadding", label: string) => (
    <input
      type="number"
      min={1}
      max={12}
      aria-label={label}
      value={rule[key]}
      onChange={(e) => set({ ...rule, [key]: clampPadding(e.target.value) })}
    />
  );
  return (
    <div className="watcher-rename">
      <Field label={t("父目录匹配规则（正则）", "Parent-folder pattern (regex)")} wide>
        <input type="text" value={rule.folderPattern} onChange={(e) => set({ ...rule, folderPattern: e.target.value })} />
      </Field>
      <Field label={t("输出文件名模板", "Output filename template")} wide>
        <input type="text" value={rule.renameTemplate} onChange={(e) => set({ ...rule, renameTemplate: e.target.value })} />
        <small className="watcher-hint">{renameTemplateHint}</small>
      </Field>
      <Field label={t("词语连接符", "Word separator")}>
        <input
          type="text"
          maxLength={12}
          value={rule.wordSeparator ?? ""}
          placeholder={t("留空、-、_ 或空格", "Empty, -, _, or a space")}
          onChange={(e) => set({ ...rule, wordSeparator: e.target.value })}
        />
      </Field>
      <div className="watcher-field">
        <span className="watcher-field-label">{t("数字补齐", "Numeric padding")}</span>
        <span className="watcher-padding">
          {padding("firstPadding", t("第一组补齐位数", "First capture padding"))}
          <span aria-hidden="true">+</span>
          {padding("secondPadding", t("第二组补齐位数", "Second capture padding"))}
        </span>
      </div>
      <p className="watcher-note is-wide">
        {t(
          "会向上递归到监控根目录，使用第一个匹配的父文件夹；可与上方格式转换在同一个监测任务中同时执行。",
          "Searches upward to the watch root and uses the first matching parent; output conversion runs in the same watch task.",
        )}
      </p>
    </div>
  );
}

export function WatcherView({ state, editor, platform, language }: WatcherViewProps) {
  const t: Pick2 = (zh, en) => (language === "en" ? en : zh);
  const { draft, tasks, selectedId, running, log } = state;
  const selected = tasks.find((task) => task.id === selectedId);
  const set = editor.updateDraft;
  const outputChoice = outputChoiceFor(draft.outputFolder);
  const rule = draft.folderRename ?? null;
  // What each end of the route shows, whole in its tooltip when the row cuts it short.
  const inputShown = draft.inputFolder || t("选择来源文件夹", "Choose source folder");
  const outputShown =
    draft.outputFolder === "@same-folder"
      ? t("每张原图所在文件夹", "Each source image folder")
      : draft.outputFolder || t("默认：来源/Quorvex", "Default: Source/Quorvex");

  return (
    <section className="watcher-view" data-watcher-running={running ? "true" : "false"}>
      <header className="watcher-intro">
        <p className="watcher-eyebrow">02 / AUTO FLOW</p>
        <h1>
          {t("放进文件夹，", "Drop into a folder,")}
          <br />
          {t("自动", "automatically ")}
          <em>{t("变轻。", "optimised.")}</em>
        </h1>
        <p>
          {t(
            "Quorvex 会静默监测新图片，优化后写入指定位置，源文件默认保持不变。",
            "Quorvex quietly watches for new images, optimises them and writes results to the chosen location. Originals stay untouched by default.",
          )}
        </p>
        <p className="watcher-connected">
          {t(`● ${platformLabel(platform)} 客户端已连接`, `● ${platformLabel(platform)} app connected`)}
        </p>
        <p className="watcher-note">
          {t("网页端受浏览器安全限制，无法持续读取本地文件夹", "Browsers cannot continuously watch local folders due to security restrictions")}
        </p>
      </header>

      <div className="watcher-console">
        <div className="watcher-console-head">
          <span className={running ? "watcher-state is-running" : "watcher-state"}>
            <span className="watcher-state-dot" aria-hidden="true" />
            {running ? "MONITORING" : "READY"}
          </span>
          <span>{t("本地自动化", "Local automation")}</span>
        </div>

        <div className="watcher-taskbar" role="toolbar">
          {tasks.map((task) => (
            <button
              key={task.id}
              type="button"
              className={task.id === selectedId ? "watcher-task is-selected" : "watcher-task"}
              aria-pressed={task.id === selectedId}
              data-task-id={task.id}
              onClick={() => editor.editWatchTask(task)}
            >
              <span className={task.enabled === true ? "watcher-task-dot is-on" : "watcher-task-dot"} aria-hidden="true" />
              {task.name}
            </button>
          ))}
          <button
            type="button"
            className={selectedId === null ? "watcher-task is-selected" : "watcher-task"}
            aria-pressed={selectedId === null}
            onClick={() => editor.newWatchTask()}
          >
            ＋ {t("新任务", "New task")}
          </button>
          {selected && (
            <span className="watcher-task-actions">
              <button type="button" onClick={() => void editor.toggleWatchTask(selected)}>
                {selected.enabled === true ? t("暂停此任务", "Pause task") : t("启用此任务", "Enable task")}
              </button>
              <button type="button" className="is-danger" onClick={() => void editor.deleteWatchTask(selected)}>
                {t("移除", "Remove")}
              </button>
            </span>
          )}
        </div>

        <div className="watcher-screenshot">
          <button type="button" onClick={() => void editor.useScreenshotFolder()}>
            ⌁ {t("使用系统截图文件夹", "Use screenshot folder")}
          </button>
          <span className="watcher-note">{t("每个任务可以使用不同目录和处理规则", "Each task can use its own folder and processing rules")}</span>
        </div>

        <div className="watcher-route">
          <button type="button" className="watcher-route-end" data-route="input" onClick={() => void editor.pickWatchFolder("input")}>
            <span className="watcher-route-icon" aria-hidden="true">
              ⌑
            </span>
            <span className="watcher-route-text">
              <small>{t("监测文件夹", "Watch folder")}</small>
              <strong title={inputShown}>{inputShown}</strong>
            </span>
            <span className="watcher-route-choose">{t("选择", "Choose")}</span>
          </button>
          <span className="watcher-route-arrow">{t("自动优化", "Auto optimise")}</span>
          <button type="button" className="watcher-route-end" data-route="output" onClick={() => void editor.pickWatchFolder("output")}>
            <span className="watcher-route-text">
              <small>{t("输出文件夹", "Output folder")}</small>
              <strong title={outputShown}>{outputShown}</strong>
            </span>
            <span className="watcher-route-choose">{t("选择", "Choose")}</span>
          </button>
        </div>

        <div className="watcher-options">
          <Field label={t("任务名称", "Task name")}>
            <input
              type="text"
              maxLength={40}
              value={state.nameField}
              placeholder={draft.inputFolder ? folderName(draft.inputFolder, language) : t("例如：桌面截图", "For example: Desktop screenshots")}
              onChange={(e) => editor.setNameField(e.target.value)}
            />
          </Field>
          <Field label={t("保存位置", "Save results to")}>
            <select value={outputChoice} onChange={(e) => void editor.chooseWatchOutput(e.target.value as WatchOutputChoice)}>
              <option value="same-folder">{t("每张原图所在文件夹", "Each source image folder")}</option>
              <option value="subfolder">{t("监测根目录下的 Quorvex 文件夹", "Quorvex folder under the watch root")}</option>
              <option value="fixed-folder">{t("指定固定文件夹", "A fixed folder")}</option>
            </select>
          </Field>
          <div className="watcher-field is-wide">
            <span className="watcher-field-label">{t("压缩方案", "Optimisation mode")}</span>
            <span className="watcher-modes" role="group" aria-label={t("压缩方案", "Optimisation mode")}>
              {modes.map((m) => (
                <button
                  key={m.mode}
                  type="button"
                  aria-pressed={draft.mode === m.mode}
                  className={draft.mode === m.mode ? "is-active" : undefined}
                  onClick={() => set({ mode: m.mode, quality: m.quality })}
                >
                  {t(m.zh, m.en)}
                </button>
              ))}
            </span>
          </div>
          <Field label={t("输出格式", "Output format")}>
            <select value={draft.format} onChange={(e) => set({ format: e.target.value })}>
              <option value="keep">
                {draft.mode === "manual" ? t("保持原格式", "Keep original") : t("智能择优格式", "Auto-select best format")}
              </option>
              {outputFormatOptions.map((row) => (
                <option key={row.value} value={row.value}>
                  {row.label}
                </option>
              ))}
            </select>
          </Field>
          <Field label={t("画质", "Quality")}>
            <span className="watcher-range">
              <input
                type="range"
                min={1}
                max={100}
                value={draft.quality}
                onChange={(e) => {
                  const quality = Number(e.target.value);
                  set({ quality, mode: modeForQuality(quality) });
                }}
              />
              <output>{draft.quality}%</output>
            </span>
          </Field>
          <Field label={t("等比例尺寸", "Scale")}>
            <span className="watcher-range">
              <input type="range" min={0.1} max={400} step={0.1} value={draft.scale} onChange={(e) => set({ scale: Number(e.target.value) })} />
              <output>{formatScale(draft.scale)}</output>
            </span>
          </Field>

          <div className="watcher-checks is-wide">
            <Check label={t("移除隐私元数据", "Strip private metadata")} checked={draft.stripMetadata} onChange={(on) => set({ stripMetadata: on })} />
            <Check
              label={t("候选更大时保留原图", "Keep original when candidates are larger")}
              checked={draft.preventLarger}
              onChange={(on) => set({ preventLarger: on })}
            />
            <Check
              label={t("按目标尺寸处理（可放大）", "Resize to target dimensions (upscaling allowed)")}
              checked={draft.resize}
              onChange={(on) => set({ resize: on })}
            />
            {draft.resize && (
              <div className="watcher-resize">
                <Field label={t("尺寸规则", "Resize rule")}>
                  <select value={draft.resizeMode || "shrink"} onChange={(e) => set({ resizeMode: e.target.value })}>
                    <option value="shrink">{t("仅缩小到边界", "Shrink to fit only")}</option>
                    <option value="fit">{t("等比适应边界，可放大", "Fit box, allow upscale")}</option>
                    <option value="exact">{t("精确宽高，可改变比例", "Exact dimensions")}</option>
                  </select>
                </Field>
                <span className="watcher-size">
                  <Field label={t("宽", "Width")}>
                    <input type="number" min={1} value={draft.maxWidth} onChange={(e) => set({ maxWidth: atLeastOne(e.target.value) })} />
                  </Field>
                  <span aria-hidden="true">×</span>
                  <Field label={t("高", "Height")}>
                    <input type="number" min={1} value={draft.maxHeight} onChange={(e) => set({ maxHeight: atLeastOne(e.target.value) })} />
                  </Field>
                  <span>px</span>
                </span>
              </div>
            )}
            <Check
              label={t("仅格式或尺寸不符合时处理", "Only process format or size mismatches")}
              checked={draft.onlyWhenNeeded === true}
              onChange={(on) => set({ onlyWhenNeeded: on })}
            />
            <Check
              label={t("处理完成后系统通知", "System notification on completion")}
              checked={draft.notifyOnComplete !== false}
              onChange={(on) => set({ notifyOnComplete: on })}
            />
            <Check
              label={t("处理完成后弹出悬浮窗", "Show floating result after processing")}
              checked={draft.showFloatingResult === true}
              onChange={(on) => set({ showFloatingResult: on })}
            />
            <Check
              label={t("按父文件夹内容命名输出图片", "Name outputs from parent-folder content")}
              checked={rule !== null}
              onChange={(on) => editor.setFolderRename(on)}
            />
          </div>
          {rule && <FolderRenameFields rule={rule} set={(next) => set({ folderRename: next })} t={t} />}
        </div>

        <button type="button" className="watcher-save" disabled={draft.inputFolder === ""} onClick={() => void editor.saveWatchTask()}>
          <span aria-hidden="true">✓</span> {selected ? t("保存并更新监控", "Save and update task") : t("保存并启用任务", "Save and enable task")}
        </button>
      </div>

      <aside className="watcher-log">
        <div className="watcher-log-head">
          <strong>{t("最近活动", "Recent activity")}</strong>
          <span>{log.length > 0 ? t(`${log.length} 条记录`, `${log.length} records`) : t("等待新图片", "Waiting for new images")}</span>
        </div>
        {log.length === 0 ? (
          <div className="watcher-log-empty">
            <span aria-hidden="true">⌁</span>
            <p>{t("启动监测后，处理记录会出现在这里", "Processing history will appear here after folder watching starts")}</p>
          </div>
        ) : (
          <ul className="watcher-log-rows">
            {log.map((event, index) => (
              <LogRow key={`${event.id}-${index}`} event={event} language={language} t={t} />
            ))}
          </ul>
        )}
      </aside>
    </section>
  );
}
