// The drop zone section: the batch threshold and a still picture of the drop surface.
import { NamedIcon } from "../velmora-template/velmora-template";
import { NumberField } from "./preferences-fields";
import { clampBatchThreshold } from "./preferences-logic";
import { Block, type PageState, Row, type T } from "./preferences-parts";

function DropSurface({ t }: { t: T }) {
  return (
    <div className="floating-results preferences-drop-preview" aria-hidden="true" inert>
      <div className="floating-drop-surface active">
        <NamedIcon name="drop" />
        <strong>{t("拖到这里优化", "Drop to optimise")}</strong>
        <span>{t("图片将在本机处理", "Images stay on this device")}</span>
      </div>
    </div>
  );
}

export function DropzoneSection({ page }: { page: PageState }) {
  const { settings, update, t } = page;
  return (
    <Block title={t("拖放区", "Drop zone")} note={t("把图片拖入悬浮结果窗口即可优化", "Drop images into the floating results window to optimise them")}>
      <Row title={t("批量模式阈值", "Batch mode threshold")} note={t("超过此数量时改用批量窗口", "Use the batch window above this file count")}>
        <NumberField
          label={t("批量模式阈值", "Batch mode threshold")}
          value={settings.batchThreshold}
          min={2}
          max={500}
          unit={t("个文件", "files")}
          save={(text) => update({ batchThreshold: clampBatchThreshold(text) })}
        />
      </Row>
      <DropSurface t={t} />
    </Block>
  );
}
