// The interface text controls of the preferences window: text size, font list, system
// font scan, font import and reset.
import { useEffect, useRef, useState, type ChangeEvent } from "react";

import { fontChoices, scannedFamilies, typographyTexts } from "./font-choices";
import { useStoredTypography } from "./interface-typography";
import {
  ensureInterfaceFont,
  type FontBridge,
  fontFailureText,
  importInterfaceFont,
  listImportedInterfaceFonts,
} from "./interface-fonts";

interface ImportedEntry {
  id: string;
  family: string;
}

export function InterfaceTypographyControls({ language, bridge }: { language: string; bridge?: FontBridge }) {
  const t = typographyTexts(language);
  const [typography, update] = useStoredTypography();
  const [imported, setImported] = useState<ImportedEntry[]>([]);
  const [scanned, setScanned] = useState<string[]>([]);
  const [status, setStatus] = useState("");
  const [busy, setBusy] = useState(false);
  const mounted = useRef(true);
  const fileInput = useRef<HTMLInputElement>(null);

  useEffect(() => {
    mounted.current = true;
    listImportedInterfaceFonts().then(
      (fonts) => {
        if (mounted.current) setImported(fonts.map(({ id, family }) => ({ id, family })));
      },
      (error) => {
        if (mounted.current) setStatus(fontFailureText(error));
      },
    );
    return () => {
      mounted.current = false;
    };
  }, []);

  // Runs one operation with every control disabled; its failure becomes the status line.
  const run = async (operation: () => Promise<string | undefined>) => {
    setBusy(true);
    try {
      const done = await operation();
      if (mounted.current && done !== undefined) setStatus(done);
    } catch (error) {
      if (mounted.current) setStatus(fontFailureText(error));
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const choose = async (family: string, id: string) => {
    await ensureInterfaceFont(family, id, bridge);
    update({ interfaceFontFamily: family, interfaceFontId: id });
  };

  const choices = fontChoices(imported, scanned, {
    family: typography.interfaceFontFamily,
    id: typography.interfaceFontId,
  });
  const currentKey = typography.interfaceFontId || typography.interfaceFontFamily;

  const onChoose = (e: ChangeEvent<HTMLSelectElement>) => {
    const picked = choices.find((c) => c.key === e.target.value) ?? { family: "", id: "" };
    void run(async () => {
      await choose(picked.family, picked.id);
      return "";
    });
  };

  const onScan = () =>
    run(async () => {
      setScanned(scannedFamilies(await bridge!.listSystemFonts()));
      return t.scanned;
    });

  const onFile = (e: ChangeEvent<HTMLInputElement>) => {
    const input = e.target;
    const file = input.files?.[0];
    if (!file) return;
    void run(async () => {
      try {
        const font = await importInterfaceFont(file, bridge);
        setImported((list) => [...list.filter((f) => f.id !== font.id), { id: font.id, family: font.family }]);
        // The imported font is selected at once, so the message means it is in use.
        await choose(font.family, font.id);
        return t.importedSaved;
      } finally {
        input.value = ""; // the same file may be picked again
      }
    });
  };

  const onReset = () => {
    update({ interfaceFontScale: 110, interfaceFontFamily: "", interfaceFontId: "" });
    setStatus("");
  };

  return (
    <section className="interface-typography" aria-label={t.section}>
      <h2 className="interface-typography-title">{t.section}</h2>
      <label className="interface-typography-row">
        <span>{t.textSize}</span>
        <input
          type="range"
          min={90}
          max={150}
          step={5}
          value={typography.interfaceFontScale}
          onChange={(e) => update({ interfaceFontScale: Number(e.target.value) })}
        />
        <output>{`${typography.interfaceFontScale}%`}</output>
      </label>
      <label className="interface-typography-row">
        <span>{t.font}</span>
        <select value={currentKey} disabled={busy} onChange={onChoose}>
          <option value="">{t.systemDefault}</option>
          {choices.map((c) => (
            <option key={c.key} value={c.key}>
              {c.id ? c.family + t.imported : c.family}
            </option>
          ))}
        </select>
      </label>
      <div className="interface-typography-actions">
        {bridge && (
          <button type="button" disabled={busy} onClick={onScan}>
            {t.scan}
          </button>
        )}
        <button type="button" disabled={busy} onClick={() => fileInput.current?.click()}>
          {t.importFont}
        </button>
        <input
          ref={fileInput}
          type="file"
          accept=".ttf,.otf,.woff,.woff2"
          hidden
          disabled={busy}
          onChange={onFile}
        />
        <button type="button" disabled={busy} onClick={onReset}>
          {t.reset}
        </button>
      </div>
      <p className="interface-typography-preview">{`Quorvex · ${t.preview}`}</p>
      <p className="interface-typography-note">{t.note}</p>
      <p className="interface-typography-status" role="status">
        {status}
      </p>
    </section>
  );
}
