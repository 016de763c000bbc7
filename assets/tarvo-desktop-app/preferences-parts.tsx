// The pieces the extension sections of the preferences page are made of: a block whose note
// may hold markup, and rows whose title may be a label or a field.
import { useId, type ReactNode } from "react";

import { Switch } from "./preferences-sections";

export function Block({ title, note, children }: { title: string; note?: ReactNode; children: ReactNode }) {
  return (
    <section className="preferences-block">
      <header className="preferences-block-header">
        <h2 className="preferences-block-title">{title}</h2>
        {note ? <p className="preferences-block-note">{note}</p> : null}
      </header>
      <div className="preferences-rows">{children}</div>
    </section>
  );
}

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

// A row holding one switch named by the row's title.
export function SwitchRow({ title, note, checked, onChange }: { title: string; note?: ReactNode; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <Row title={title} note={note}>
      <Switch checked={checked} onChange={onChange} label={title} />
    </Row>
  );
}

export const useFieldId = (name: string) => `${useId()}-${name}`;
