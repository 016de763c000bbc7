// The interface's line icons, drawn on a 24 × 24 grid with the current colour.
import type { ReactElement, SVGProps } from "react";

const c = (cx: number, cy: number, r: number) => <circle cx={cx} cy={cy} r={r} />;
const p = (d: string) => <path d={d} />;

const drawings: Record<string, ReactElement> = {
  sun: (
    <>
      {c(12, 12, 4)}
      {p("M12 2.5v2.2M12 19.3v2.2M2.5 12h2.2M19.3 12h2.2M5.3 5.3l1.6 1.6M17.1 17.1l1.6 1.6M5.3 18.7l1.6-1.6M17.1 6.9l1.6-1.6")}
    </>
  ),
  moon: p("M20 14.5A8 8 0 1 1 9.5 4a6.5 6.5 0 0 0 10.5 10.5z"),
  floating: (
    <>
      <rect x="3" y="5" width="18" height="14" rx="3" />
      <rect x="12" y="11" width="6" height="5" rx="1.2" />
    </>
  ),
  gear: (
    <>
      {c(12, 12, 3)}
      {p("M12 2.8l1.6 2.3 2.7-.6.6 2.7 2.3 1.6-1.4 2.4 1.4 2.4-2.3 1.6-.6 2.7-2.7-.6L12 21.2l-1.6-2.3-2.7.6-.6-2.7-2.3-1.6L6.2 12 4.8 9.6l2.3-1.6.6-2.7 2.7.6z")}
    </>
  ),
  "pointer-through": (
    <>
      {p("M6 4l5.5 14 2-5.5L19 10.5z")}
      {p("M3 20h6M15 20h6")}
    </>
  ),
  clipboard: (
    <>
      <rect x="5" y="4.5" width="14" height="16.5" rx="2" />
      <rect x="9" y="2.8" width="6" height="3.4" rx="1" />
      {p("M8.5 11h7M8.5 15h5")}
    </>
  ),
  "clipboard-paused": (
    <>
      <rect x="5" y="4.5" width="14" height="16.5" rx="2" />
      <rect x="9" y="2.8" width="6" height="3.4" rx="1" />
      <circle cx="17" cy="17" r="4.2" fill="#b72436" stroke="#b72436" />
      <path d="M15.3 17h3.4" stroke="#fff" />
    </>
  ),
  folder: p("M3 7.5A1.5 1.5 0 0 1 4.5 6H9l2 2.2h8.5A1.5 1.5 0 0 1 21 9.7V18a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18z"),
  image: (
    <>
      <rect x="3" y="4.5" width="18" height="15" rx="2" />
      {c(9, 10, 1.8)}
      {p("M4 18l5-5 3.5 3.5 2.5-2.5 5 5")}
    </>
  ),
  drop: (
    <>
      {p("M12 3.5v10M8 9.5l4 4 4-4")}
      {p("M4 14.5v3A2.5 2.5 0 0 0 6.5 20h11a2.5 2.5 0 0 0 2.5-2.5v-3")}
    </>
  ),
  zones: (
    <>
      <rect x="3.5" y="3.5" width="7" height="7" rx="1.5" />
      <rect x="13.5" y="3.5" width="7" height="7" rx="1.5" />
      <rect x="3.5" y="13.5" width="7" height="7" rx="1.5" />
      <rect x="13.5" y="13.5" width="7" height="7" rx="1.5" />
    </>
  ),
  workbench: (
    <>
      <rect x="3" y="4" width="18" height="12" rx="2" />
      {p("M8 20h8M12 16v4")}
    </>
  ),
  trash: p("M4.5 7h15M9.5 7V4.5h5V7M6.5 7l1 13h9l1-13M10 11v5.5M14 11v5.5"),
  results: (
    <>
      <rect x="4" y="3.5" width="16" height="17" rx="2" />
      {p("M8 9l1.5 1.5L12 8M8 15l1.5 1.5L12 14M14 9.5h2.5M14 15.5h2.5")}
    </>
  ),
  shortcut: (
    <>
      <rect x="2.5" y="6" width="19" height="12" rx="2" />
      {p("M6 10h1M9.5 10h1M13 10h1M16.5 10h1M7 14h10")}
    </>
  ),
  info: (
    <>
      {c(12, 12, 9)}
      {p("M12 11v5.5M12 7.6v.4")}
    </>
  ),
  copy: (
    <>
      <rect x="8" y="8" width="12" height="12" rx="2" />
      {p("M16 8V5.5A1.5 1.5 0 0 0 14.5 4h-9A1.5 1.5 0 0 0 4 5.5v9A1.5 1.5 0 0 0 5.5 16H8")}
    </>
  ),
  document: (
    <>
      {p("M6 3h8l4 4v14H6z")}
      {p("M14 3v4h4M9 12h6M9 16h6")}
    </>
  ),
  eye: (
    <>
      {p("M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z")}
      {c(12, 12, 3)}
    </>
  ),
  undo: p("M9 5L4 10l5 5M4.5 10H14a6 6 0 0 1 0 12h-2"),
  save: (
    <>
      {p("M5 3.5h11l3.5 3.5v12a1.5 1.5 0 0 1-1.5 1.5H5A1.5 1.5 0 0 1 3.5 19V5A1.5 1.5 0 0 1 5 3.5z")}
      {p("M8 3.5v5h7v-5M7.5 20.5v-6h9v6")}
    </>
  ),
  close: p("M6 6l12 12M18 6L6 18"),
  clear: (
    <>
      {c(12, 12, 9)}
      {p("M9 9l6 6M15 9l-6 6")}
    </>
  ),
  minus: p("M5 12h14"),
  down15: (
    <>
      {p("M12 3v10M8 9l4 4 4-4")}
      {p("M7 17.5h1.5V21M12 17.5h3M12 17.5V19h1.6a1 1 0 0 1 0 2H12")}
    </>
  ),
  external: p("M14 4h6v6M20 4l-9 9M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5"),
  sliders: (
    <>
      {p("M4 7h9M17 7h3M4 17h3M11 17h9")}
      {c(15, 7, 2)}
      {c(9, 17, 2)}
    </>
  ),
  play: p("M7 4.5v15l12-7.5z"),
  stop: <rect x="6" y="6" width="12" height="12" rx="1.5" />,
  check: p("M4.5 12.5l5 5 10-11"),
  plus: p("M12 5v14M5 12h14"),
  menu: p("M4 7h16M4 12h16M4 17h16"),
  spark: p("M12 3l1.9 5.6L19.5 10.5l-5.6 1.9L12 18l-1.9-5.6L4.5 10.5l5.6-1.9zM18.5 16.5l.8 2.2 2.2.8-2.2.8-.8 2.2-.8-2.2-2.2-.8 2.2-.8z"),
  watermark: (
    <>
      {p("M12 3.5c3.5 4.2 5.5 7.3 5.5 10a5.5 5.5 0 0 1-11 0c0-2.7 2-5.8 5.5-10z")}
      {p("M9.5 14.5a2.5 2.5 0 0 0 2.5 2.5")}
    </>
  ),
  upload: (
    <>
      {p("M12 15V4M7.5 8.5L12 4l4.5 4.5")}
      {p("M4 15v3.5A1.5 1.5 0 0 0 5.5 20h13a1.5 1.5 0 0 0 1.5-1.5V15")}
    </>
  ),
  gallery: (
    <>
      <rect x="3" y="3" width="7.5" height="7.5" rx="1.5" />
      <rect x="13.5" y="3" width="7.5" height="7.5" rx="1.5" />
      <rect x="3" y="13.5" width="7.5" height="7.5" rx="1.5" />
      {p("M13.5 19l2.5-3 2 2 1.5-1.5 1.5 2.5")}
    </>
  ),
  heart: p("M12 20s-7.5-4.6-9-9.3C2 7.5 4 4.5 7.2 4.5c2 0 3.6 1.2 4.8 3 1.2-1.8 2.8-3 4.8-3 3.2 0 5.2 3 4.2 6.2-1.5 4.7-9 9.3-9 9.3z"),
};

export const iconNames: readonly string[] = Object.keys(drawings);

export function NamedIcon({ name, ...rest }: { name: string } & SVGProps<SVGSVGElement>) {
  return (
    <svg
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      {...rest}
    >
      {Object.hasOwn(drawings, name) ? drawings[name] : drawings.info}
    </svg>
  );
}
