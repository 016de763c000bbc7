// The plugins section: the workbench plugin list the main window shows, and the import of
// new plugins from a file or a web address.
import { useState, type Dispatch, type SetStateAction } from "react";

import type { QuorVexBridge } from "../index/bridge";
import type { WorkspacePlugin } from "../quorvex-app/plugin-list";
import { failureText } from "../quorvex-app/workspace/failure";
import type { Language } from "../tarvo-store/tarvo-store";
import { exampleWebToolUrl, pluginFileAccept, pluginFromFile, pluginFromWebAddress, type PluginMade, type TextPick } from "./plugin-import";
import { Block, Row, Switch, useFieldId } from "./preferences-parts";

export interface PluginsState {
  list: WorkspacePlugin[];
  setList: Dispatch<SetStateAction<WorkspacePlugin[]>>;
  // The import status; empty shows the block's own note.
  status: string;
  setStatus: (text: string) => void;
}

function PluginRow({
  plugin,
  language,
  t,
  onChange,
  onRemove,
}: {
  plugin: WorkspacePlugin;
  language: Language;
  t: TextPick;
  onChange: (change: Partial<WorkspacePlugin>) => void;
  onRemove: () => void;
}) {
  const titleId = useFieldId("title");
  const builtin = plugin.kind === "builtin";
  const name = language === "en" ? plugin.nameEn : plugin.nameZh;
  const note = builtin ? t("内置插件", "Built-in plugin") : plugin.kind === "url" ? (plugin.url ?? "") : t("本地沙箱插件", "Local sandboxed plugin");
  const title = builtin ? (
    name
  ) : (
    <input
      id={titleId}
      className="preferences-text preferences-plugin-title"
      type="text"
      aria-label={t("插件显示名称", "Plugin display title")}
      value={name}
      onChange={(e) => onChange({ nameZh: e.target.value, nameEn: e.target.value })}
    />
  );
  return (
    <Row title={title} note={note}>
      <Switch checked={plugin.enabled} label={name} onChange={(enabled) => onChange({ enabled })} />
      {!builtin && (
        <button type="button" className="preferences-button" onClick={onRemove}>
          {t("移除", "Remove")}
        </button>
      )}
    </Row>
  );
}

export function PluginsSection({ plugins, api, language, t }: { plugins: PluginsState; api: QuorVexBridge; language: Language; t: TextPick }) {
  const { list, setList, status, setStatus } = plugins;
  const [address, setAddress] = useState(exampleWebToolUrl);
  const fileId = useFieldId("file");
  const addressId = useFieldId("address");

  const change = (id: string, edit: Partial<WorkspacePlugin>) => setList((current) => current.map((p) => (p.id === id ? { ...p, ...edit } : p)));
  const add = (made: PluginMade, done: string) => {
    if ("error" in made) {
      setStatus(made.error);
      return;
    }
    setList((current) => [...current, made.plugin]);
    setStatus(done);
  };

  const importFile = async (input: HTMLInputElement) => {
    const file = input.files?.[0];
    // Cleared at once, so the same file can be chosen again.
    input.value = "";
    if (!file) return;
    try {
      add(pluginFromFile(file.name, await file.text(), Date.now(), t), t("插件已添加到工作台", "Plugin added to the workbench"));
    } catch (error) {
      setStatus(failureText(error));
    }
  };

  return (
    <Block
      title={t("工作台插件", "Workbench plugins")}
      note={
        status ||
        t(
          "启用内置功能，或载入本地 HTML / JavaScript 和网页工具。插件在隔离工作台中运行。",
          "Enable built-ins or load local HTML/JavaScript and web tools. Plugins run in an isolated workbench.",
        )
      }
    >
      {list.map((plugin) => (
        <PluginRow
          key={plugin.id}
          plugin={plugin}
          language={language}
          t={t}
          onChange={(edit) => change(plugin.id, edit)}
          onRemove={() => setList((current) => current.filter((p) => p.id !== plugin.id))}
        />
      ))}
      <Row title={t("本地插件", "Local plugin")} note={t("支持 .html、.js 和 manifest.json", "Supports .html, .js and manifest.json")}>
        <input id={fileId} className="preferences-file" type="file" accept={pluginFileAccept} hidden onChange={(e) => void importFile(e.currentTarget)} />
        <button type="button" className="preferences-button" onClick={() => document.getElementById(fileId)?.click()}>
          {t("导入插件", "Import plugin")}
        </button>
      </Row>
      <Row title={t("网页工具", "Web tool")} htmlFor={addressId} note={`${t("例如 ", "For example ")}${exampleWebToolUrl}`}>
        <input
          id={addressId}
          className="preferences-text"
          type="url"
          value={address}
          spellCheck={false}
          onChange={(e) => setAddress(e.target.value)}
        />
        <button
          type="button"
          className="preferences-button"
          onClick={() => add(pluginFromWebAddress(address, Date.now(), t), t("网页插件已添加到工作台", "Web plugin added to the workbench"))}
        >
          {t("添加", "Add")}
        </button>
      </Row>
      <Row title={t("打开工作台", "Open workbench")} note={t("启用的插件会显示在主窗口顶部导航中", "Enabled plugins appear in the main window navigation")}>
        <button type="button" className="preferences-button" onClick={() => api.showMainWindow().catch((error: unknown) => setStatus(failureText(error)))}>
          {t("查看插件", "View plugins")}
        </button>
      </Row>
    </Block>
  );
}
