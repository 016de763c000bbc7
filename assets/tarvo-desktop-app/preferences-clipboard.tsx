// The clipboard section: what the clipboard optimiser watches and keeps.
import type { DesktopSettings } from "../tarvo-store/tarvo-store";
import { ClipboardSourceControls } from "../velmora-template/velmora-template";
import { Block, type PageState, Row, Switch } from "./preferences-parts";

export function ClipboardSection({ page }: { page: PageState }) {
  const { settings, update, t, language } = page;
  const toggle = (field: keyof DesktopSettings & ("autoCopyDropResults" | "clipboardOptimiser" | "clipboardImageData" | "clipboardImageFiles" | "keepClipboardResults"), title: string, note?: string) => (
    <Row title={title} note={note}>
      <Switch checked={settings[field]} label={title} onChange={(on) => update({ [field]: on })} />
    </Row>
  );
  return (
    <Block title={t("剪贴板", "Clipboard")} note={t("自动监测复制的图片并优化", "Watch copied images and optimise them automatically")}>
      {toggle(
        "autoCopyDropResults",
        t("自动复制压缩结果到剪贴板", "Automatically copy compressed results"),
        t(
          "悬浮窗或批量窗口压缩完成后复制最终图片；批量复制最后一张成功结果，不会再次触发压缩",
          "Copy the final image after floating or batch compression; batches copy the last successful result without triggering compression again",
        ),
      )}
      {toggle("clipboardOptimiser", t("启用剪贴板优化器", "Enable clipboard optimiser"))}
      <div className="preferences-panel-slot">
        <ClipboardSourceControls
          language={language}
          office={settings.clipboardExcludeOffice}
          apps={settings.clipboardExcludedApps}
          onOfficeChange={(clipboardExcludeOffice) => update({ clipboardExcludeOffice })}
          onAppsChange={(clipboardExcludedApps) => update({ clipboardExcludedApps })}
        />
      </div>
      {toggle("clipboardImageData", t("图片数据", "Image data"), t("截图和从应用中复制的像素数据", "Screenshots and pixels copied from applications"))}
      {toggle("clipboardImageFiles", t("图片文件", "Image files"), t("从文件管理器复制的图片路径", "Image paths copied from the file manager"))}
      {toggle(
        "keepClipboardResults",
        t("保留所有剪贴板结果", "Keep all clipboard results"),
        t("每次复制生成独立结果，不替换上一次", "Append each result instead of replacing the previous one"),
      )}
    </Block>
  );
}
