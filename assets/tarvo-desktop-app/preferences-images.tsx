// The images section: the workbench's performance panel and the quick preset's rules.
import type { QuickPreset } from "../tarvo-store/tarvo-store";
import { BatchPerformancePanel } from "../velmora-template/velmora-template";
import { NumberField, Select } from "./preferences-fields";
import { clampTargetSizeKb } from "./preferences-logic";
import { Block, type PageState, Row, Switch } from "./preferences-parts";

export function ImagesSection({ page }: { page: PageState }) {
  const { settings, update, t, language, api } = page;
  const preset = settings.preset;
  const auto = preset.mode === "auto";
  const setPreset = (change: Partial<QuickPreset>) => update((s) => ({ preset: { ...s.preset, ...change } }));
  const slider = (field: "quality" | "scale", title: string, autoNote: string) => (
    <Row title={title} note={auto ? autoNote : `${preset[field]}%`}>
      <input
        type="range"
        className="preferences-range"
        aria-label={title}
        min={5}
        max={100}
        value={preset[field]}
        disabled={auto}
        onChange={(e) => setPreset({ mode: "manual", [field]: Number(e.target.value) })}
      />
    </Row>
  );
  return (
    <>
      <Block title={t("工作台性能", "Workbench performance")}>
        <div className="preferences-panel-slot">
          <BatchPerformancePanel language={language} readMemory={() => api.getSystemMemory()} />
        </div>
      </Block>
      <Block title={t("图片优化规则", "Image optimisation rules")}>
        <Row
          title={t("智能压缩", "Smart compression")}
          note={t(
            "静态图实测 JPEG、WebP、PNG 并选择收益最好的格式。动图默认争取压到 500 KB，可降低画质、等比缩小和抽帧，保持播放时长；下方体积上限优先生效",
            "Static images measure JPEG, WebP and PNG. Animations aim for 500 KB using lower quality, proportional resizing and frame thinning while preserving duration; the size limit below takes priority",
          )}
        >
          <Switch checked={auto} label={t("智能压缩", "Smart compression")} onChange={(on) => setPreset({ mode: on ? "auto" : "manual" })} />
        </Row>
        {slider("quality", t("压缩质量", "Compression quality"), t("自动", "Automatic"))}
        {slider("scale", t("缩放", "Downscale"), "100%")}
        <Row title={t("输出格式", "Output format")}>
          <Select
            label={t("输出格式", "Output format")}
            value={auto ? "keep" : preset.format}
            disabled={auto}
            options={[
              ["keep", auto ? t("自动择优（JPEG / WebP / PNG）", "Auto-select (JPEG / WebP / PNG)") : t("保持原格式", "Keep original format")],
              ["jpeg", "JPEG"],
              ["webp", "WebP"],
              ["png", "PNG"],
            ]}
            onChange={(format) => setPreset({ format })}
          />
        </Row>
        <Row
          title={t("目标文件大小", "Target file size")}
          note={t(
            "设为 0 时静态图不限，智能动图默认目标 500 KB；可手动指定上限，动图会适当缩小和抽帧",
            "0 leaves static images unlimited; smart animations target 500 KB. A custom limit overrides this and can resize and thin animation frames",
          )}
        >
          <NumberField
            label={t("目标文件大小", "Target file size")}
            value={preset.targetSizeKb}
            min={0}
            max={102400}
            unit=" KB"
            save={(text) => setPreset({ targetSizeKb: clampTargetSizeKb(text) })}
          />
        </Row>
      </Block>
    </>
  );
}
