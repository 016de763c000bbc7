// Cover presets: the preset file, the quick preset kept in local storage and the headless render.
// Pasted into the page's one inline module after cover-math.js, so it must stay free of imports.
// Every function takes the page object: the document, the page state and the page's own
// drawing functions, so that the same steps run on the parsed markup in tests.
//
// Preset files are user input: values reach the controls only through `value` and `checked`,
// images only through image elements, and no markup is ever built from them.

export const stateIds = [
  "canvasW", "canvasH", "transparent", "bgColor", "bgPadding", "bgBorderType", "bgBorderWidth",
  "bgBorderColor", "bgRadius", "bgShadow", "bgShadowColor", "bgShadowBlur", "innerSize", "zoom",
  "borderType", "borderWidth", "borderColor", "borderRadius", "enableShadow", "shadowColor",
  "shadowBlur", "textContent", "textFont", "textColor", "textSize", "textAngle", "enableTextBg",
  "textBgColor", "textBgAlpha", "enableTextShadow", "textShadowColor", "textBorderType",
  "textBorderWidth", "textBorderColor", "textRadius", "textShadow", "textShadowBoxColor",
  "textShadowBlur", "format", "qualityNum",
];

export const quickPresetKey = "quorvex.cover-preset.v1";
export const quickPresetNotice = "封面参数自动保存，供悬浮窗“自动封面”使用";
const badFileText = "读取失败：这不是有效的预设文件！";
const badQuickText = "封面预设无效，请在封面制作中重新保存";
const badSizeText = "封面尺寸须在 1–8192 px 内";
const badImageText = "无法读取封面预设图片";
const noPresetText = "请先在“封面制作”中设置封面预设，参数会自动保存";
const noCoverText = "封面生成失败";

const isObject = (v) => typeof v === "object" && v !== null && !Array.isArray(v);
const isCheckbox = (el) => el.type === "checkbox";
const point = (v) => (isObject(v) && Number.isFinite(v.x) && Number.isFinite(v.y) ? { x: v.x, y: v.y } : null);

export const freshCrop = (zoom) => ({ centerX: null, centerY: null, baseScale: 1, zoom });

export function collectUi(doc) {
  const ui = {};
  for (const id of stateIds) {
    const el = doc.getElementById(id);
    if (el) ui[id] = isCheckbox(el) ? el.checked : String(el.value);
  }
  return ui;
}

// "import" gives a slider's number field the value as written; "restore" gives it the value the
// slider took, so that it is clamped to the slider's range first.
export function applyUi(doc, ui, how) {
  for (const id of stateIds) {
    const el = doc.getElementById(id);
    if (!el || !Object.hasOwn(ui, id)) continue;
    const given = ui[id];
    if (isCheckbox(el)) {
      el.checked = given === true || given === "true";
      continue;
    }
    const text = given === null || given === undefined ? "" : String(given);
    el.value = text;
    const mirror = doc.getElementById(`${id}Num`);
    if (mirror) mirror.value = how === "import" ? text : el.value;
  }
}

export function syncBgColor(doc) {
  const transparent = doc.getElementById("transparent");
  const colour = doc.getElementById("bgColor");
  if (transparent && colour) colour.disabled = transparent.checked;
}

export function showStatus(doc, text) {
  const status = doc.getElementById("quickPresetStatus");
  if (status) status.textContent = text;
}

const positions = (state) => ({
  iconPos: { x: state.iconPos.x, y: state.iconPos.y },
  textPos: { x: state.textPos.x, y: state.textPos.y },
});

// A background is encoded once per image object.
function encodedOnce(page, img) {
  if (!img) return null;
  const memo = page.state.memo;
  if (!memo.has(img)) memo.set(img, page.encodeImage(img));
  return memo.get(img);
}

// Only embedded pictures are read from a preset: a data URL of an image, or nothing.
async function presetImage(page, value) {
  if (value === null || value === undefined) return null;
  if (typeof value !== "string" || !/^data:image\//i.test(value)) throw new Error(badImageText);
  return page.loadPresetImage(value);
}

export function buildPresetFile(page) {
  const { state } = page;
  const crop = state.crop;
  return JSON.stringify({
    version: 1,
    ui: collectUi(page.doc),
    pos: positions(state),
    crop: {
      centerX: Number.isFinite(crop.centerX) ? crop.centerX : 0,
      centerY: Number.isFinite(crop.centerY) ? crop.centerY : 0,
      baseScale: Number.isFinite(crop.baseScale) ? crop.baseScale : 1,
      zoom: Number.isFinite(crop.zoom) ? crop.zoom : 1,
    },
    images: { bg: encodedOnce(page, state.bgImg), main: state.origImg ? page.encodeImage(state.origImg) : null },
  });
}

export function savePresetFile(page) {
  const text = buildPresetFile(page);
  saveQuickPreset(page);
  page.download(new Blob([text], { type: "application/json" }), `cover_preset_${Date.now()}.json`);
}

// Answers whether the file was applied; the notice says so either way.
export async function importPresetFile(page, text) {
  const { doc, state } = page;
  try {
    const data = JSON.parse(text);
    if (!isObject(data) || !isObject(data.ui) || !isObject(data.images)) throw new Error(badFileText);
    applyUi(doc, data.ui, "import");
    syncBgColor(doc);
    if (Object.hasOwn(data, "pos")) {
      const pos = isObject(data.pos) ? data.pos : {};
      state.iconPos = point(pos.iconPos) ?? { x: 150, y: 100 };
      state.textPos = point(pos.textPos) ?? { x: 150, y: 160 };
    }
    if (isObject(data.crop)) {
      const c = data.crop;
      state.crop = {
        centerX: Number.isFinite(c.centerX) ? c.centerX : null,
        centerY: Number.isFinite(c.centerY) ? c.centerY : null,
        baseScale: c.baseScale > 0 ? c.baseScale : 1,
        zoom: c.zoom > 0 ? c.zoom : 1,
      };
    }
    state.bgImg = await presetImage(page, data.images.bg);
    page.showBgRemove(Boolean(state.bgImg));
    const main = await presetImage(page, data.images.main);
    state.origImg = main;
    if (main) {
      page.showEditor(true);
      await page.generateInnerFromOrig();
    } else {
      state.mainImg = null;
      page.showEditor(false);
      page.draw();
    }
    saveQuickPreset(page);
    page.alert("预设导入成功！");
    return true;
  } catch {
    page.alert(badFileText);
    return false;
  }
}

// Answers whether the preset was stored.
export function saveQuickPreset(page) {
  const { doc, state } = page;
  if (state.restoring || page.renderer) return false;
  const text = JSON.stringify({
    version: 1,
    ui: collectUi(doc),
    pos: positions(state),
    images: { bg: encodedOnce(page, state.bgImg) },
  });
  try {
    page.storage.setItem(quickPresetKey, text);
  } catch {
    showStatus(doc, "封面预设保存失败，请减少背景图片大小");
    return false;
  }
  showStatus(doc, quickPresetNotice);
  return true;
}

// Answers true when a stored preset was applied, false when none is stored; rejects when the
// stored one cannot be used, and the status line then shows why.
export async function restoreQuickPreset(page) {
  const { doc, state } = page;
  const text = page.storage.getItem(quickPresetKey);
  if (text === null) return false;
  state.restoring = true;
  try {
    const data = JSON.parse(text);
    if (!isObject(data) || data.version !== 1 || !isObject(data.ui)) throw new Error(badQuickText);
    applyUi(doc, data.ui, "restore");
    const w = Number(doc.getElementById("canvasW").value);
    const h = Number(doc.getElementById("canvasH").value);
    if (!(w > 0 && w <= 8192 && h > 0 && h <= 8192)) throw new Error(badSizeText);
    if (isObject(data.pos)) {
      state.iconPos = point(data.pos.iconPos) ?? state.iconPos;
      state.textPos = point(data.pos.textPos) ?? state.textPos;
    }
    state.bgImg = await presetImage(page, isObject(data.images) ? data.images.bg : null);
    page.showBgRemove(Boolean(state.bgImg));
    syncBgColor(doc);
    page.draw();
    return true;
  } catch (error) {
    showStatus(doc, error instanceof Error ? error.message : String(error));
    throw error;
  } finally {
    state.restoring = false;
  }
}

const subtypes = { "image/webp": "webp", "image/png": "png", "image/jpeg": "jpeg" };

async function renderOnce(page, source) {
  const { doc, state } = page;
  if (!(await page.ready)) throw new Error(noPresetText);
  const img = await page.loadPresetImage(source);
  state.origImg = img;
  state.crop = freshCrop(Number(doc.getElementById("zoom").value) / 100);
  await page.generateInnerFromOrig();
  await page.fontsReady();
  page.draw();
  const blob = await page.exportPng();
  if (!blob) throw new Error(noCoverText);
  return {
    blob,
    format: subtypes[doc.getElementById("format").value] ?? "webp",
    quality: page.renderQuality(doc.getElementById("qualityNum").value),
  };
}

// Renders one cover at a time: each render owns the page's main image until it is done.
export function renderCover(page, source) {
  const run = (page.state.rendering ?? Promise.resolve()).then(() => renderOnce(page, source));
  page.state.rendering = run.catch(() => undefined);
  return run;
}
