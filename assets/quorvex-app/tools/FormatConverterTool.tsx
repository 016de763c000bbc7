// The format converter: files go one by one to the core's quick compress, four at a time.
import { useState } from "react";
import { outputFormatOptions } from "../../index/formats";
import type { WatchTaskMaker } from "../rename/BatchRenameTool";
import {
  conversionAnswerFailure,
  converterFileSettings,
  converterWatchTask,
  defaultConverterState,
  formatToolBytes,
  lacksFolder,
  type ConverterState,
} from "./tool-logic";
import { offerWatchTask, runTool, useToolQueue, type ToolBridge } from "./tool-queue";
import { finished, ModeFields, OutputFormatPicker, OutputLocationField, ResultRows, sizesText, svgHint } from "./tool-parts";
import "./tools.css";

export interface ToolProps {
  bridge: ToolBridge | undefined;
  language: string;
  createWatchTaskFromTool?: WatchTaskMaker;
}

export function FormatConverterTool({ bridge, language, createWatchTaskFromTool }: ToolProps) {
  const queue = useToolQueue(bridge, language);
  const t = queue.pickText;
  const [state, setState] = useState<ConverterState>(defaultConverterState);
  const change = (c: Partial<ConverterState>) => setState((s) => ({ ...s, ...c }));
  const { items, busy } = queue;
  const noFolder = lacksFolder(state);
  const label = outputFormatOptions.find((o) => o.value === state.format)?.label ?? state.format;

  const run = async () => {
    if (!bridge || queue.itemsRef.current.length === 0) return;
    if (noFolder) return queue.setNotice(t("请先选择输出文件夹", "Choose an output folder first"));
    const settings = converterFileSettings(state);
    await runTool(
      queue,
      () => settings,
      (paths, s) => bridge.quickCompressPaths(paths, s),
      (answer) => {
        const failure = conversionAnswerFailure(answer, state.format);
        return failure ? t(failure.zh, failure.en) : null;
      },
      t("正在并行转换…", "Converting in parallel…"),
      (done, total) => t(`已处理 ${done} / ${total}`, `Processed ${done} / ${total}`),
    );
  };

  const makeWatchTask = () =>
    offerWatchTask(createWatchTaskFromTool, converterWatchTask(state), t("格式转换", "Format conversion"), queue.setNotice);

  const done = finished(items);
  return (
    <section className="tool-view converter-tool">
      <header className="tool-head">
        <div>
          <h1>{t("格式转换", "Format converter")}</h1>
          <p>{t("批量转换图片格式，原图保留在本机。支持 HEIC / HEIF 导入。", "Batch convert your images locally. Original files stay intact. HEIC / HEIF supported.")}</p>
        </div>
        <div className="tool-summary">
          <strong>{label}</strong>
          <span>{t(`${items.length} 张待转换`, `${items.length} images queued`)}</span>
        </div>
      </header>
      <div className="tool-columns">
        <section className="tool-panel">
          <h2>{t("源图片", "Source images")}</h2>
          <p>{t("选择图片或导入整个文件夹", "Choose files or import an entire folder")}</p>
          <div className="tool-actions">
            <button type="button" disabled={busy} onClick={() => void queue.choose(false)}>{t("添加图片", "Add images")}</button>
            <button type="button" disabled={busy} onClick={() => void queue.choose(true)}>{t("导入文件夹", "Import folder")}</button>
          </div>
          <div className="tool-queue-head">
            <span>{t("处理队列", "QUEUE")}</span>
            <span>{items.length > 0 ? t(`${items.length} 张图片`, `${items.length} images`) : t("等待导入", "Ready to import")}</span>
            <button type="button" onClick={queue.clear}>{t("清空", "Clear")}</button>
          </div>
          {items.length === 0 ? (
            <div className="tool-empty">
              <b>＋</b>
              <strong>{t("先加入要处理的图片", "Add images to begin")}</strong>
              <span>{t("支持多选与整个文件夹", "Choose multiple files or a folder")}</span>
            </div>
          ) : (
            <ul className="tool-queue">
              {items.map((item) => (
                <li key={item.id} data-status={item.status}>
                  {item.previewUrl ? <img src={item.previewUrl} alt="" /> : <span className="tool-thumb">IMG</span>}
                  <div>
                    <strong title={item.path}>{item.name}</strong>
                    <small>{`${item.width ?? 0} × ${item.height ?? 0} · ${formatToolBytes(item.originalBytes)}`}</small>
                    <small>
                      {item.status === "working"
                        ? t("处理中…", "Processing…")
                        : item.status === "done"
                          ? sizesText(item)
                          : item.result?.error || t("等待处理", "Ready")}
                    </small>
                  </div>
                  <button type="button" title={t("移除", "Remove")} aria-label={t("移除", "Remove")} onClick={() => queue.remove(item.id)}>×</button>
                </li>
              ))}
            </ul>
          )}
        </section>
        <section className="tool-panel">
          <h2>{t("转换设置", "Conversion settings")}</h2>
          <p>{t("设置格式、质量与保存位置", "Format, quality and destination")}</p>
          <fieldset disabled={busy}>
            <OutputFormatPicker value={state.format} language={language} onChange={(format) => change({ format })} />
            {state.format === "image/svg+xml" && <p className="tool-hint">{svgHint(t)}</p>}
            <ModeFields mode={state.mode} quality={state.quality} format={state.format} pickText={t} onChange={change} />
            <label className="tool-field">
              <span>{t("文件名后缀", "Filename suffix")}</span>
              <input value={state.suffix} onChange={(e) => change({ suffix: e.target.value })} />
            </label>
            <OutputLocationField
              placement={state.placement}
              folder={state.folder}
              pickText={t}
              bridge={bridge}
              onChange={change}
              onNotice={queue.setNotice}
            />
          </fieldset>
          <footer className="tool-footer">
            <span className="tool-notice">{queue.notice || t("所有图片仅在本机处理", "All images stay on this device")}</span>
            <button type="button" disabled={busy || noFolder || !createWatchTaskFromTool} onClick={() => void makeWatchTask()}>{t("保存为监控任务", "Create watch task")}</button>
            <button type="button" className="tool-primary" disabled={busy || items.length === 0 || noFolder} onClick={() => void run()}>
              {busy ? t("转换中…", "Converting…") : t("开始转换", "Convert")}
            </button>
          </footer>
        </section>
        <section className="tool-panel">
          <h2>{t("转换结果", "Results")}</h2>
          <p>{t("完成后可查看文件大小和保存路径", "Review file sizes and saved locations")}</p>
          <span className="tool-count">{`${items.filter((i) => i.status === "done").length} / ${items.length}`}</span>
          {done.length === 0 ? (
            <div className="tool-empty">
              <strong>{t("转换完成的文件会显示在这里", "Converted files will appear here")}</strong>
              <span>{t("设置输出格式后，点击开始转换", "Choose an output format, then select Convert")}</span>
            </div>
          ) : (
            <ResultRows items={done} pickText={t} />
          )}
        </section>
      </div>
    </section>
  );
}
