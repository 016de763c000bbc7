// The form controls of the settings sections: number, choice and text fields, and the
// folder button. Each writes through the callback it is given.
import { useState } from "react";

import { errorText } from "./floating-logic";
import type { PageState } from "./preferences-parts";

// A number field that keeps what is being typed while it has focus, and saves each edit
// through `save` (which holds the value in range); it shows the saved value again on blur.
export function NumberField(props: {
  value: number;
  label: string;
  min?: number;
  max?: number;
  step?: number;
  unit?: string;
  save: (text: string) => void;
}) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <span className="preferences-number">
      <input
        type="number"
        aria-label={props.label}
        min={props.min}
        max={props.max}
        step={props.step}
        value={draft ?? String(props.value)}
        onChange={(e) => {
          setDraft(e.target.value);
          props.save(e.target.value);
        }}
        onBlur={() => setDraft(null)}
      />
      {props.unit && <span className="preferences-unit">{props.unit}</span>}
    </span>
  );
}

export function Select<V extends string>(props: { value: V; label: string; options: readonly (readonly [V, string])[]; onChange: (v: V) => void; disabled?: boolean }) {
  return (
    <select
      className="preferences-select"
      aria-label={props.label}
      value={props.value}
      disabled={props.disabled}
      onChange={(e) => props.onChange(e.target.value as V)}
    >
      {props.options.map(([value, text]) => (
        <option key={value} value={value}>
          {text}
        </option>
      ))}
    </select>
  );
}

export function TextField(props: { value: string; label: string; placeholder?: string; onChange: (text: string) => void }) {
  return (
    <input
      type="text"
      className="preferences-text"
      aria-label={props.label}
      value={props.value}
      placeholder={props.placeholder}
      onChange={(e) => props.onChange(e.target.value)}
    />
  );
}

// A button that asks for a folder; its failure shows beside it.
export function FolderButton({ page, folder, onChosen }: { page: PageState; folder: string; onChosen: (folder: string) => void }) {
  const { api, t } = page;
  const [error, setError] = useState("");
  const choose = async () => {
    try {
      const answer = await api.selectFolder("export");
      setError("");
      if (typeof answer === "string" && answer !== "") onChosen(answer);
    } catch (e) {
      setError(errorText(e));
    }
  };
  return (
    <span className="preferences-folder">
      <button type="button" className="preferences-button preferences-folder-button" title={folder || undefined} onClick={() => void choose()}>
        {folder || t("选择文件夹…", "Choose folder…")}
      </button>
      {error && <span className="preferences-row-note" role="alert">{error}</span>}
    </span>
  );
}

// The variables a rename template may use, as the notes beside the fields list them.
export const variables = "{name} {suffix} {date} {time} {datetime} {size} {width} {height} {ext}";
