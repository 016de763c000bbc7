// The "banner" view: the cover page in a frame of its own, restyled after the main window.
import { useEffect, useMemo, useRef, type SyntheticEvent } from "react";
import { coverPageHtml } from "../../velmora-template/velmora-template";
import { copyHostTheme, installCoverHost, withOverrideSheet, type CoverBridge } from "./cover-host";
import "./banner.css";

// The frame holds only the application's own page text, so same-origin scripting is accepted.
const sandbox = "allow-scripts allow-downloads allow-same-origin";

export function CoverMakerFrame({ language, bridge }: { language: string; bridge?: CoverBridge }) {
  const undo = useRef<(() => void) | null>(null);
  const srcDoc = useMemo(() => withOverrideSheet(coverPageHtml), []);
  useEffect(
    () => () => {
      undo.current?.();
      undo.current = null;
    },
    [],
  );
  const onLoad = (event: SyntheticEvent<HTMLIFrameElement>) => {
    const frame = event.currentTarget;
    undo.current?.();
    undo.current = copyHostTheme(frame, document.documentElement);
    installCoverHost(frame.contentWindow, bridge ?? window.quorVex);
  };
  return (
    <section className="banner-page" aria-label={language === "en" ? "Quorvex cover editor" : "Quorvex 封面制作"}>
      <iframe
        srcDoc={srcDoc}
        sandbox={sandbox}
        title="velmora 封面制作"
        style={{ width: "100%", height: "100%", border: "none", display: "block", borderRadius: 20 }}
        onLoad={onLoad}
      />
    </section>
  );
}
