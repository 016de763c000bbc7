// The rows of the extension sections of the preferences page: a title that may be a field's
// label or a field itself, in the page's own blocks.
import { useId, type ReactNode } from "react";

// A row: its title (a label of `htmlFor` when given), an optional note and its controls.
export function Row({
  title,
  note,
  htmlFor,
  titleId,
  children,
}: {
  title: ReactNode;
  note?: ReactNode;
  htmlFor?: string;
  titleId?: string;
  children?: ReactNode;
}) {
  return (
    <div className="preferences-row">
      <div className="preferences-row-text">
        {htmlFor ? (
          <label className="preferences-row-title" htmlFor={htmlFor} id={titleId}>
            {title}
          </label>
        ) : (
          <span className="preferences-row-title" id={titleId}>
            {title}
          </span>
        )}
        {note ? <span className="preferences-row-note">{note}</span> : null}
      </div>
      {children === undefined ? null : <div className="preferences-row-control">{children}</div>}
    </div>
  );
}

export const useFieldId = (name: string) => `${useId()}-${name}`;
