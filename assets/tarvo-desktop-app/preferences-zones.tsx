// The action buttons section: which actions a floating result offers, in which order.
import { NamedIcon } from "../velmora-template/velmora-template";
import { cardActions, type CardActionId } from "./card-actions";
import { appendAction, maxActions, moveActionEarlier, moveActionLater, removeAction } from "./preferences-logic";
import { Block, type PageState } from "./preferences-parts";

// The actions the user may add, in the order they are offered.
const offeredActions: readonly CardActionId[] = [
  "downscale",
  "undo",
  "quality",
  "copy-file",
  "copy",
  "upload",
  "save",
  "cover",
  "watermark",
  "preview",
  "reveal",
  "gallery",
  "clipboard-monitor",
];
const actionById = new Map(cardActions.map((a) => [a.id as string, a]));

export function ZonesSection({ page }: { page: PageState }) {
  const { settings, update, t } = page;
  const list = settings.floatingActions;
  const save = (floatingActions: string[]) => update({ floatingActions });
  const full = list.length >= maxActions;
  return (
    <Block
      title={t("悬浮按钮", "Floating action buttons")}
      note={t(
        "按顺序配置悬浮结果中显示的功能，最多 6 个。点击下方功能即可添加。",
        "Choose and order up to six actions shown over floating results. Select an action below to add it.",
      )}
    >
      <ol className="preferences-slots">
        {Array.from({ length: maxActions }, (_, index) => {
          const id = list[index];
          const action = id === undefined ? undefined : actionById.get(id);
          if (id === undefined) {
            return (
              <li key={index} className="preferences-slot empty">
                <NamedIcon name="plus" />
                <span className="preferences-slot-label">{t("添加功能", "Add action")}</span>
                <span className="preferences-slot-position">{index + 1}</span>
              </li>
            );
          }
          return (
            <li key={index} className="preferences-slot">
              <NamedIcon name={action ? (action.id === "clipboard-monitor" ? "clipboard" : action.icon) : "info"} />
              <span className="preferences-slot-label">{action ? t(...action.menuLabel) : id}</span>
              <span className="preferences-slot-position">{index + 1}</span>
              <span className="preferences-slot-buttons">
                <button type="button" aria-label={t("向前移动", "Move earlier")} title={t("向前移动", "Move earlier")} disabled={index === 0} onClick={() => save(moveActionEarlier(list, index))}>
                  ←
                </button>
                <button
                  type="button"
                  aria-label={t("向后移动", "Move later")}
                  title={t("向后移动", "Move later")}
                  disabled={index === list.length - 1}
                  onClick={() => save(moveActionLater(list, index))}
                >
                  →
                </button>
                <button type="button" aria-label={t("移除", "Remove")} title={t("移除", "Remove")} onClick={() => save(removeAction(list, id))}>
                  ×
                </button>
              </span>
            </li>
          );
        })}
      </ol>
      <div className="preferences-available">
        <p className="preferences-row-title">{t("可添加功能", "Available actions")}</p>
        <div className="preferences-available-list">
          {offeredActions.map((id) => {
            const action = actionById.get(id)!;
            const added = list.includes(id);
            return (
              <button key={id} type="button" className="preferences-available-action" disabled={added || full} onClick={() => save(appendAction(list, id))}>
                <NamedIcon name={id === "clipboard-monitor" ? "clipboard" : action.icon} />
                <span>{t(...action.menuLabel)}</span>
                {added && <span className="preferences-added">{t("已添加", "Added")}</span>}
              </button>
            );
          })}
        </div>
      </div>
    </Block>
  );
}
