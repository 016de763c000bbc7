// The resize tool: each file's scale follows from its own size, sent one file per call.
import { useState } from "react";
import { outputFormatOptions } from "../../index/formats";
import type { ToolProps } from "./FormatConverterTool";
import {
  defaultResizeState,
  estimateResizeOutput,
  fieldNumber,
  formatToolBytes,
  lacksFolder,
  resizeFileSettings,
  resizeWatchTask,
  wholeFieldNumber,
  type ResizeMethod,
  type ResizeState,
} from "./tool-logic";
import { offerWatchTask, runTool, useToolQueue } from "./tool-queue";
import { finished, ModeFields, OutputLocationField, ResultRows, svgHint } from "./tool-parts";
import "./tools.css";

const methods: [ResizeMethod, string, string][] = [
  ["scale", "等比百分比", "Percentage"],
  ["width", "指定宽度", "Set width"],
  ["height", "指定高度", "Set height"],
  ["fit", "适应宽高边界", "Fit inside box"],
  ["exact", "精确宽高", "Exact dimensions"],
];

const estimatedSide = (text: string, index: number) => {
  const m = /^(\d+) × (\d+) px$/.exec(text);
  return m ? m[index] : "-";
};

export function ResizeTool({ bridge, language, createWatchTaskFromTool }: ToolProps) {
  const queue = useToolQueue(bridge, language);
  const t = queue.pickText;
  const [state, setState] = useState<ResizeState>(defaultResizeState);
  const [selected, setSelected] = useState("");
  const change = (c: Partial<ResizeState>) => setState((s) => ({ ...s, ...c }));
  const { items, busy } = queue;
  const noFolder = lacksFolder(state);
  const shown = items.find((i) => i.id === selected) ?? items[0];
  const estimate = estimateResizeOutput(state, shown);

  const run = async () => {
    if (!bridge || queue.itemsRef.current.length === 0) return;
    if (noFolder) return queue.setNotice(t("请先选择输出文件夹", "Choose an output folder first"));
    const settings = { ...state };
    await runTool(
      queue,
      (item) => resizeFileSettings(settings, item),
      (paths, s) => bridge.quickCompressPaths(paths, s),
      () => null,
      t("正在并行调整尺寸…", "Resizing in parallel…"),
      (done, total) => t(`已处理 ${done} / ${total}`, `Processed ${done} / ${total}`),
    );
  };

  const makeWatchTask = () =>
    offerWatchTask(createWatchTaskFromTool, resizeWatchTask(state), t("尺寸调整", "Resize"), queue.setNotice);

  const done = finished(items);
  const sideField = (key: "width" | "height", zh: string, en: string, locked: boolean) => (
    <label className="tool-field">
      <span>{t(zh, en)} (px)</span>
      <input
        type="number"
        min={1}
        disabled={locked}
        value={locked ? estimatedSide(estimate.text, key === "width" ? 1 : 2) : state[key]}
        onChange={(e) => change({ [key]: wholeFieldNumber(e.target.value, 1, Number.MAX_SAFE_INTEGER) })}
      />
    </label>
  );

  return (
    <section className="tool-view resize-tool">
      <header className="tool-head">
        <div>
          <h1>{t("尺寸调整与扩图", "Resize & enlarge")}</h1>
          <p>{t("批量调整尺寸，原图保留在本机", "Batch resize locally. Originals stay intact.")}</p>
        </div>
        <div className="tool-actions">
          <button type="button" disabled={busy || noFolder || !createWatchTaskFromTool} onClick={() => void makeWatchTask()}>
            {t("保存监控任务", "Create watch task")}
          </button>
          <button type="button" className="tool-primary" disabled={busy || items.length === 0 || noFolder} onClick={() => void run()}>
            {busy ? t("处理中…", "Resizing…") : t("调整尺寸", "Resize images")}
          </button>
        </div>
      </header>
      <div className="tool-columns">
        <section className="tool-panel">
          <h2>
            {t("源图片", "Source images")} <span className="tool-count">{items.length}</span>
          </h2>
          <div className="tool-actions">
            <button type="button" disabled={busy} onClick={() => void queue.choose(false)}>{t("添加图片", "Add images")}</button>
            <button type="button" disabled={busy} onClick={() => void queue.choose(true)}>{t("导入文件夹", "Import folder")}</button>
          </div>
          {items.length === 0 ? (
            <div className="tool-empty">
              <strong>{t("加入要调整的图片", "Add images to begin")}</strong>
              <span>{t("支持多选图片或整个文件夹", "Choose multiple files or a folder")}</span>
            </div>
          ) : (
            <ul className="tool-queue">
              {items.map((item) => (
                <li key={item.id} data-status={item.status} className={item === shown ? "is-selected" : ""}>
                  <button type="button" className="tool-pick" onClick={() => setSelected(item.id)}>
                    {item.previewUrl ? <img src={item.previewUrl} alt="" /> : <span className="tool-thumb">IMG</span>}
                    <span>
                      <strong title={item.path}>{item.name}</strong>
                      <small>{`${item.width ?? 0} × ${item.height ?? 0} · ${formatToolBytes(item.originalBytes)}`}</small>
                    </span>
                  </button>
                  <button type="button" disabled={busy} aria-label={t(`移除 ${item.name}`, `Remove ${item.name}`)} onClick={() => queue.remove(item.id)}>×</button>
                </li>
              ))}
            </ul>
          )}
          <footer className="tool-footer">
            <span>{t("原图不会被覆盖", "Originals are preserved")}</span>
            <button type="button" disabled={busy} onClick={queue.clear}>{t("清空", "Clear")}</button>
          </footer>
        </section>
        <section className="tool-panel">
          <h2>{t("原图预览", "Source preview")} <small>{t("适应画布", "Fit to view")}</small></h2>
          {shown?.previewUrl ? (
            <img className="tool-preview" src={shown.previewUrl} alt={t(`原图：${shown.name}`, `Source: ${shown.name}`)} />
          ) : (
            <div className="tool-empty">
              <strong>{t("在这里查看原图", "Your source preview")}</strong>
              <span>{t("导入后选择图片查看尺寸", "Import an image to inspect its dimensions")}</span>
            </div>
          )}
          <p>
            <strong>{shown ? shown.name : t("尚未选择图片", "No image selected")}</strong>{" "}
            <span>{shown ? `${shown.width ?? 0} × ${shown.height ?? 0} px` : t("等待导入", "Ready to import")}</span>
          </p>
          <p className="tool-estimate">
            <span>{t("预计输出", "Estimated output")}</span> <strong>{shown ? estimate.text : "-"}</strong>{" "}
            <small>{estimate.note === "exact" ? t("精确尺寸", "Exact dimensions") : t("保持比例", "Aspect preserved")}</small>
          </p>
          <h2>{t("输出文件", "Output files")} <span className="tool-count">{`${items.filter((i) => i.status === "done").length} / ${items.length}`}</span></h2>
          {done.length === 0 ? (
            <div className="tool-empty">
              <strong>{t("处理完成的文件会显示在这里", "Saved files will appear here")}</strong>
              <span>{t("包含文件大小与实际保存路径", "With file sizes and saved locations")}</span>
            </div>
          ) : (
            <ResultRows items={done} pickText={t} />
          )}
        </section>
        <section className="tool-panel">
          <h2>{t("尺寸设置", "Resize settings")}</h2>
          <fieldset disabled={busy}>
            <label className="tool-field">
              <span>{t("尺寸方式", "Resize method")}</span>
              <select value={state.method} onChange={(e) => change({ method: e.target.value as ResizeMethod })}>
                {methods.map(([value, zh, en]) => (
                  <option key={value} value={value}>{t(zh, en)}</option>
                ))}
              </select>
            </label>
            {state.method === "scale" ? (
              <div className="tool-field">
                <span>{t("缩放比例", "Scale")}</span>
                <input type="number" min={1} max={800} value={state.scale} aria-label={t("缩放比例", "Scale")}
                  onChange={(e) => change({ scale: fieldNumber(e.target.value, 1, 800) })} />
                <input type="range" min={1} max={800} value={state.scale} onChange={(e) => change({ scale: Number(e.target.value) })} />
                <div className="tool-actions">
                  {[50, 100, 200, 400].map((p) => (
                    <button type="button" key={p} aria-pressed={state.scale === p} onClick={() => change({ scale: p })}>{p}%</button>
                  ))}
                </div>
              </div>
            ) : (
              <div className="tool-sides">
                {sideField("width", "宽度", "Width", state.method === "height")}
                {sideField("height", "高度", "Height", state.method === "width")}
              </div>
            )}
            <p className="tool-hint">
              {state.method === "exact"
                ? t("精确宽高会改变比例，图片可能变形。", "Exact dimensions change the aspect ratio and may distort the image.")
                : t("保持原图比例。指定单边时另一边自动计算。", "Aspect ratio stays intact. The other dimension is calculated automatically.")}
            </p>
            <p className="tool-hint">{t("最高 8 倍等比放大。Lanczos3 缩放不会生成新细节。", "Up to 8× proportional enlargement. Lanczos3 does not generate new detail.")}</p>
            <h3>{t("格式与质量", "Format & quality")}</h3>
            <label className="tool-field">
              <span>{t("输出格式", "Output format")}</span>
              <select value={state.format} onChange={(e) => change({ format: e.target.value })}>
                <option value="source">{t("保持原格式", "Keep source format")}</option>
                <option value="auto">{t("智能择优格式", "Choose smallest format")}</option>
                {outputFormatOptions.map((o) => (
                  <option key={o.value} value={o.value}>{o.label}</option>
                ))}
              </select>
            </label>
            {state.format === "image/svg+xml" && <p className="tool-hint">{svgHint(t)}</p>}
            <ModeFields mode={state.mode} quality={state.quality} format={state.format} pickText={t} onChange={change} />
            <h3>{t("保存位置", "Save destination")}</h3>
            <label className="tool-field">
              <span>{t("文件名后缀", "Filename suffix")}</span>
              <input value={state.suffix} onChange={(e) => change({ suffix: e.target.value })} />
            </label>
            <OutputLocationField placement={state.placement} folder={state.folder} pickText={t} bridge={bridge} onChange={change} onNotice={queue.setNotice} />
            {noFolder && <p className="tool-hint">{t("选择输出文件夹后即可处理。", "Choose an output folder to enable resizing.")}</p>}
          </fieldset>
          <footer className="tool-footer">
            <span>{t("向下滚动查看质量与保存设置", "Scroll for quality & save settings")}</span>
          </footer>
        </section>
      </div>
      <div className="tool-status">{queue.notice || t("所有图片仅在本机处理", "All images stay on this device")}</div>
    </section>
  );
}
