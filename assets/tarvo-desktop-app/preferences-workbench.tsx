// The workbench section: where the main window's Export button writes.
import { FolderButton, Select, TextField, variables } from "./preferences-fields";
import { Block, type PageState, Row, Switch } from "./preferences-parts";

export function WorkbenchSection({ page }: { page: PageState }) {
  const { t, workbench, changeWorkbench } = page;
  const overwrite = workbench.exportMode === "overwrite";
  return (
    <Block
      title={t("工作台导出与文件", "Workbench export and files")}
      note={t(
        "只控制主窗口工作台的“导出”按钮，不影响悬浮窗和文件夹监测",
        "Controls the main workbench Export button only; floating results and folder watch use their own rules",
      )}
    >
      <Row title={t("导出位置", "Export location")}>
        <Select
          label={t("导出位置", "Export location")}
          value={workbench.exportMode}
          options={[
            ["same-folder", t("原文件夹重命名", "Rename in original folder")],
            ["fixed-folder", t("固定文件夹", "Fixed folder")],
            ["overwrite", t("覆盖源文件", "Replace original")],
          ]}
          onChange={(exportMode) => changeWorkbench({ exportMode })}
        />
      </Row>
      {!overwrite && (
        <Row title={t("文件名后缀", "Filename suffix")}>
          <TextField label={t("文件名后缀", "Filename suffix")} value={workbench.exportSuffix} placeholder="-quorvex" onChange={(exportSuffix) => changeWorkbench({ exportSuffix })} />
        </Row>
      )}
      {!overwrite && (
        <Row title={t("重命名模板", "Rename template")} note={t(`支持 ${variables}`, `Supports ${variables}`)}>
          <TextField label={t("重命名模板", "Rename template")} value={workbench.renameTemplate} onChange={(renameTemplate) => changeWorkbench({ renameTemplate })} />
        </Row>
      )}
      {workbench.exportMode === "fixed-folder" && (
        <Row title={t("固定输出文件夹", "Fixed output folder")}>
          <FolderButton page={page} folder={workbench.exportFolder} onChosen={(exportFolder) => changeWorkbench({ exportFolder, exportMode: "fixed-folder" })} />
        </Row>
      )}
      {overwrite && (
        <Row title={t("覆盖前再次确认", "Confirm before replacing")} note={t("覆盖操作无法撤销", "Replacing a file cannot be undone")}>
          <Switch
            checked={workbench.confirmOverwrite}
            label={t("覆盖前再次确认", "Confirm before replacing")}
            onChange={(confirmOverwrite) => changeWorkbench({ confirmOverwrite })}
          />
        </Row>
      )}
    </Block>
  );
}
