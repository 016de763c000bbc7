import { describe, expect, it } from "vitest";
import html from "../index.html?raw";

describe("index.html", () => {
  it("loads one module script and holds only the root element", () => {
    const doc = new DOMParser().parseFromString(html, "text/html");
    expect(doc.documentElement.lang).toBe("zh-CN");
    expect(doc.title).toBe("Quorvex Lumaro");
    const scripts = doc.querySelectorAll("script");
    expect(scripts.length).toBe(1);
    expect(scripts[0].type).toBe("module");
    expect(scripts[0].hasAttribute("crossorigin")).toBe(true);
    expect(doc.body.children.length).toBe(1);
    expect(doc.body.children[0].id).toBe("root");
  });
});
