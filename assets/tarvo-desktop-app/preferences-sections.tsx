// The settings sections of the preferences page. Every control writes its field at once;
// the page holds what must outlive a section switch (status texts, the font list, the
// workbench record) and hands it down.
import type { ReactNode } from "react";

import { ClipboardSection } from "./preferences-clipboard";
import { DropzoneSection } from "./preferences-dropzone";
import { FilesSection } from "./preferences-files";
import { FloatingSection } from "./preferences-floating";
import { GeneralSection } from "./preferences-general";
import { ImagesSection } from "./preferences-images";
import type { SectionId } from "./preferences-logic";
import type { PageState } from "./preferences-parts";
import { WorkbenchSection } from "./preferences-workbench";
import { ZonesSection } from "./preferences-zones";

const sections: Record<Exclude<SectionId, "hosting" | "plugins" | "shortcuts" | "about">, (props: { page: PageState }) => ReactNode> = {
  general: GeneralSection,
  workbench: WorkbenchSection,
  images: ImagesSection,
  files: FilesSection,
  clipboard: ClipboardSection,
  dropzone: DropzoneSection,
  zones: ZonesSection,
  floating: FloatingSection,
};

export function SettingsSection({ id, page }: { id: SectionId; page: PageState }) {
  const Section = sections[id as keyof typeof sections];
  if (!Section) return null;
  return (
    <section className="preferences-section" data-section={id}>
      <Section page={page} />
    </section>
  );
}
