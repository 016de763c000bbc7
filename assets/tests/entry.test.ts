import { describe, expect, it } from "vitest";
import html from "../index.html?raw";

describe("index.html", () => {
  it("loads one module script and holds only the root element", () => {
    const doc = new DOMParser().parseFromString(html, "text/html");
    expect(doc.documentElement.lang).toBe("zh-CN");
    expect(doc.title).toBe("Quorvex Lumaro");
    const metas = [...doc.head.querySelectorAll("meta")].map((m) =>
      m.hasAttribute("charset") ? ["charset", m.getAttribute("charset")] : [m.getAttribute("name"), m.getAttribute("content")],
    );
    expect(metas).toEqual([
      ["charset", "UTF-8"],
      ["viewport", "width=device-width, initial-scale=1.0"],
      ["color-scheme", "light dark"],
    ]);
    const scripts = doc.querySelectorAll("script");
    expect(scripts.length).toBe(1);
    expect(scripts[0].type).toBe("module");
    expect(scripts[0].hasAttribute("crossorigin")).toBe(true);
    expect(scripts[0].getAttribute("src")).toBe("/index/index.ts");
    expect(doc.body.children.length).toBe(1);
    expect(doc.body.children[0].id).toBe("root");
    expect(doc.body.children[0].childNodes.length).toBe(0);
  });
});
