// The files section: where floating results are saved, their names, dates and clean-up.
import { FolderButton, NumberField, Select, TextField, variables } from "./preferences-fields";
import { clampCleanupAmount } from "./preferences-logic";
import { Block, type PageState, Row, Switch } from "./preferences-parts";

export function FilesSection({ page }: { page: PageState }) {
  const { settings, update, t } = page;
  const fixed = settings.filePlacement === "fixed-folder";
  return (
    <Block
      title={t("悬浮窗文件保存", "Floating window file saving")}
      note={t("只控制剪贴板、拖放区和悬浮结果生成的文件", "Controls files created by clipboard, drop zone and floating results only")}
    >
      <Row title={t("优化文件位置", "Optimised file placement")} note={t("原图保留不变，优化结果写入所选位置", "Keep originals and write optimised results to the selected location")}>
        <Select
          label={t("优化文件位置", "Optimised file placement")}
          value={settings.filePlacement}
          options={[
            ["same-folder", t("原文件夹", "Same folder as original")],
            ["fixed-folder", t("指定文件夹", "Specific folder")],
          ]}
          onChange={(filePlacement) => update({ filePlacement })}
        />
      </Row>
      <Row title={t("文件名后缀", "Filename suffix")}>
        <TextField label={t("文件名后缀", "Filename suffix")} value={settings.outputSuffix} placeholder="-quorvex" onChange={(outputSuffix) => update({ outputSuffix })} />
      </Row>
      <Row title={t("重命名模板", "Rename template")} note={t(`可用：${variables}`, `Variables: ${variables}`)}>
        <TextField label={t("重命名模板", "Rename template")} value={settings.renameTemplate} placeholder="{name}{suffix}" onChange={(renameTemplate) => update({ renameTemplate })} />
      </Row>
      {fixed && (
        <Row title={t("输出目录", "Output folder")}>
          <FolderButton page={page} folder={settings.outputFolder} onChosen={(outputFolder) => update({ outputFolder })} />
        </Row>
      )}
      <Row title={t("保留创建和修改日期", "Preserve creation and modification dates")}>
        <Switch checked={settings.preserveDates} label={t("保留创建和修改日期", "Preserve creation and modification dates")} onChange={(preserveDates) => update({ preserveDates })} />
      </Row>
      <Row
        title={t("定期清理结果图", "Clean up results automatically")}
        note={
          fixed
            ? t("只删除指定输出目录中带当前 Quorvex 后缀的到期图片", "Only expired images with the current Quorvex suffix are removed from the output folder")
            : t("请先选择“指定文件夹”，以免扫描和误删原图目录", "Choose “Specific folder” first so original folders are never scanned")
        }
      >
        <Switch
          checked={settings.autoCleanupEnabled}
          label={t("定期清理结果图", "Clean up results automatically")}
          onChange={(autoCleanupEnabled) => update({ autoCleanupEnabled })}
        />
      </Row>
      {settings.autoCleanupEnabled && (
        <Row title={t("保留时长", "Keep results for")} note={page.cleanupStatus}>
          <span className="preferences-inline preferences-wrap">
            <NumberField
              label={t("保留时长", "Keep results for")}
              value={settings.autoCleanupAmount}
              min={1}
              max={999}
              save={(text) => update({ autoCleanupAmount: clampCleanupAmount(text) })}
            />
            <Select
              label={t("单位", "Unit")}
              value={settings.autoCleanupUnit}
              options={[
                ["hours", t("小时", "hours")],
                ["days", t("天", "days")],
                ["months", t("月", "months")],
              ]}
              onChange={(autoCleanupUnit) => update({ autoCleanupUnit })}
            />
            <button type="button" className="preferences-button" disabled={!fixed || settings.outputFolder === ""} onClick={() => void page.cleanNow()}>
              {t("立即清理", "Clean now")}
            </button>
          </span>
        </Row>
      )}
    </Block>
  );
}
