import { describe, expect, it } from "vitest";
import { explainFailure } from "../quorvex-app/workspace/failure-reasons";
import { importNotice, shortName } from "../quorvex-app/workspace/import-notice";
import { fitLabel } from "../quorvex-app/settings/panel-logic";

describe("failure texts in the user's language", () => {
  it.each([
    ["The image format could not be determined", "无法识别图片格式", "The image format is not recognised"],
    ["JPEG header is truncated", "文件不完整或已损坏", "The file is incomplete or damaged"],
    ["Not a JPEG file: starts with no SOI marker", "无法识别图片格式", "The image format is not recognised"],
    ["Read-only file system (os error 30)", "磁盘是只读的，无法写入", "The disk is read-only"],
    ["Permission denied (os error 13)", "没有读取或写入权限", "Permission denied"],
    ["File exists (os error 17)", "已有同名文件", "A file of that name is in the way"],
    ["Not a directory (os error 20)", "路径中有一项不是文件夹", "Part of the path is not a folder"],
    ["JSON Parse error: Property name must be a string literal", "内容不是有效的 JSON", "The content is not valid JSON"],
    ["图片为空或超过 256 MB", null, "The file is too large"],
  ])("%s", (text, zh, en) => {
    expect(explainFailure(text, "zh")).toBe(zh === null ? text : `${zh}（${text}）`);
    expect(explainFailure(text, "en")).toBe(`${en} (${text})`);
  });

  it("leaves a text it does not know as it is", () => {
    expect(explainFailure("bad a.jpg", "zh")).toBe("bad a.jpg");
    expect(explainFailure("资源库写入失败", "zh")).toBe("资源库写入失败");
  });
});

describe("the import notice", () => {
  const failures = [
    { name: "a.tga", error: "The image format could not be determined" },
    { name: "b.jpg", error: "JPEG header is truncated" },
  ];

  it.each([
    ["zh", 38, 38, failures, "已加入 38 张，2 张无法读取：a.tga（无法识别图片格式）、b.jpg（文件不完整或已损坏）", "warning"],
    ["en", 38, 38, failures, "Added 38 images; 2 could not be read: a.tga (the image format is not recognised), b.jpg (the file is incomplete or damaged)", "warning"],
    ["zh", 3, 2, failures.slice(1), "已加入 2 张，跳过 1 张重复图片，1 张无法读取：b.jpg（文件不完整或已损坏）", "warning"],
    ["zh", 0, 0, failures.slice(0, 1), "已加入 0 张，1 张无法读取：a.tga（无法识别图片格式）", "failure"],
    ["zh", 4, 4, [], "已加入 4 张图片", "success"],
    ["en", 4, 3, [], "Added 3; skipped 1 duplicate images", "success"],
  ] as const)("%s: %i offered, %i added", (language, offered, added, failed, text, tone) => {
    expect(importNotice(language, offered, added, failed)).toEqual({ text, tone });
  });

  it("names three files and counts the rest", () => {
    const many = ["1.tga", "2.tga", "3.tga", "4.tga", "5.tga"].map((name) => ({ name, error: "TGA header is truncated" }));
    expect(importNotice("zh", 1, 1, many).text).toMatch(/3\.tga（文件不完整或已损坏）、等另外 2 张$/);
    expect(importNotice("en", 1, 1, many).text).toMatch(/3\.tga \(the file is incomplete or damaged\), and 2 more$/);
  });

  it("shortens a long name and keeps its extension", () => {
    const long = "summer-holiday-at-the-lake-with-the-whole-family-2026-07-14-final.jpeg";
    expect(shortName(long)).toBe("summer-holiday-at-t…nal.jpeg");
    expect(shortName("照片.png")).toBe("照片.png");
  });
});

describe("a preset's label in its select", () => {
  it.each([
    ["报名照 200 KB", "报名照 200 KB"],
    ["报名照片二百KB以内蓝底白边最终版本用", "报名照片二百KB…"],
    ["Passport photo 200 KB blue", "Passport photo …"],
    ["exactly-sixteen!", "exactly-sixteen!"],
  ])("%s shows as %s", (name, shown) => {
    expect(fitLabel(name)).toBe(shown);
  });
});
