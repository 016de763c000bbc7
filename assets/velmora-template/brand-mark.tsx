// The product's four-dot mark: the brand button of the main window, the preferences sidebar and
// the collapsed floating icon all draw this one symbol.
import type { SVGProps } from "react";

const dots: ReadonlyArray<readonly [number, number, string]> = [
  [7, 7, "#5b8cff"],
  [17, 7, "#36c9a7"],
  [7, 17, "#ffb547"],
  [17, 17, "#ff6b8b"],
];

export function BrandMark(props: SVGProps<SVGSVGElement>) {
  return (
    <svg viewBox="0 0 24 24" aria-hidden="true" focusable="false" className="brand-mark" {...props}>
      {dots.map(([cx, cy, fill]) => (
        <circle key={`${cx}-${cy}`} cx={cx} cy={cy} r={4.2} fill={fill} />
      ))}
    </svg>
  );
}
