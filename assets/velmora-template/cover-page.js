// The cover page's script. It runs last in the page's one inline module, after cover-math.js and
// cover-presets.js, whose functions it uses by name; so it must stay free of imports.

const byId = (id) => document.getElementById(id);
const numberOf = (id) => {
  const n = Number(byId(id).value);
  return Number.isFinite(n) ? n : 0;
};
const preview = byId("previewCanvas");
const previewCtx = preview.getContext("2d");
const editor = byId("editorCanvas");
const coverHost = () => window.quorVexCoverHost;
const say = (text) => window.alert(text);
const failureOf = (error) =>
  typeof error === "string" ? error : error && typeof error.message === "string" ? error.message : String(error);

const pageState = {
  origImg: null,
  mainImg: null,
  bgImg: null,
  crop: freshCrop(1),
  iconPos: { x: 150, y: 100 },
  textPos: { x: 150, y: 160 },
  memo: new WeakMap(),
  restoring: false,
  rendering: null,
  drag: null,
  viewScale: 1,
};

let readySettle;
const coverReady = new Promise((resolve, reject) => {
  readySettle = { resolve, reject };
});
coverReady.catch(() => undefined); // the status line shows a failed restore

// ---- images and canvases ------------------------------------------------------------------

function loadImage(src, failure) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error(failure));
    img.src = src;
  });
}

const loadPresetImage = (src) => loadImage(src, "无法读取封面预设图片");

async function loadFileImage(file) {
  const url = URL.createObjectURL(file);
  try {
    const img = await loadImage(url, "无法读取图片");
    await img.decode();
    return img;
  } finally {
    URL.revokeObjectURL(url);
  }
}

function newCanvas(width, height) {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

function smooth(ctx, quality = "high") {
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = quality;
}

const canvasBlob = (canvas, type, quality) =>
  new Promise((resolve) => canvas.toBlob((blob) => resolve(blob), type, quality));

// An image at its natural size as a PNG data URL, transparency kept.
function encodeImage(img) {
  const canvas = newCanvas(img.naturalWidth || img.width, img.naturalHeight || img.height);
  canvas.getContext("2d").drawImage(img, 0, 0);
  return canvas.toDataURL("image/png");
}

// ---- drawing ------------------------------------------------------------------------------

function drawRoundRect(ctx, x, y, w, h, r) {
  const radius = cutRadius(r, w, h);
  ctx.beginPath();
  if (typeof ctx.roundRect === "function") {
    ctx.roundRect(x, y, w, h, radius);
    return;
  }
  ctx.moveTo(x + radius, y);
  ctx.arc(x + w - radius, y + radius, radius, -Math.PI / 2, 0);
  ctx.arc(x + w - radius, y + h - radius, radius, 0, Math.PI / 2);
  ctx.arc(x + radius, y + h - radius, radius, Math.PI / 2, Math.PI);
  ctx.arc(x + radius, y + radius, radius, Math.PI, (3 * Math.PI) / 2);
  ctx.closePath();
}

function shadow(ctx, colour, alpha, blur, offset, s) {
  ctx.shadowColor = hexToRgba(colour, alpha);
  ctx.shadowBlur = blur * s;
  ctx.shadowOffsetX = 0;
  ctx.shadowOffsetY = offset * s;
}

function strokeRound(ctx, box, r, type, width, colour) {
  if (type === "none" || !(width > 0)) return;
  ctx.save();
  ctx.lineWidth = width;
  ctx.strokeStyle = colour;
  ctx.setLineDash(type === "dashed" ? [2 * width, 1.5 * width] : []);
  drawRoundRect(ctx, box.x, box.y, box.width, box.height, r);
  ctx.stroke();
  ctx.restore();
}

const board = () => boardSize(byId("canvasW").value, byId("canvasH").value);
const textFontOf = (size) => `bold ${size}px ${byId("textFont").value || "system-ui, sans-serif"}`;

function draw() {
  const { width: w, height: h } = board();
  const s = coverRenderScale(w, h);
  preview.width = Math.ceil(w * s);
  preview.height = Math.ceil(h * s);
  preview.style.width = `${w}px`;
  preview.style.height = `${h}px`;
  const ctx = previewCtx;
  ctx.setTransform(s, 0, 0, s, 0, 0);
  smooth(ctx);
  ctx.clearRect(0, 0, w, h);

  // Background board; a JPEG is never transparent. Its margins and the board's corners
  // would turn black in the file: they take the board's colour (white for a transparent
  // board), here in the preview as in the export made from it.
  const box = paddedBox(w, h, numberOf("bgPadding"));
  const radius = numberOf("bgRadius");
  const opaque = byId("format").value === "image/jpeg";
  if (opaque) {
    ctx.fillStyle = byId("transparent").checked ? "#ffffff" : byId("bgColor").value;
    ctx.fillRect(0, 0, w, h);
  }
  if (!byId("transparent").checked || opaque) {
    ctx.save();
    if (byId("bgShadow").checked) {
      const blur = numberOf("bgShadowBlur");
      shadow(ctx, byId("bgShadowColor").value, 0.5, blur, blur / 3, s);
    }
    ctx.fillStyle = byId("bgColor").value;
    drawRoundRect(ctx, box.x, box.y, box.width, box.height, radius);
    ctx.fill();
    ctx.restore();
  }
  const bg = pageState.bgImg;
  if (bg) {
    ctx.save();
    drawRoundRect(ctx, box.x, box.y, box.width, box.height, radius);
    ctx.clip();
    const iw = bg.naturalWidth || bg.width;
    const ih = bg.naturalHeight || bg.height;
    const k = Math.max(box.width / iw, box.height / ih);
    ctx.drawImage(bg, box.x + (box.width - iw * k) / 2, box.y + (box.height - ih * k) / 2, iw * k, ih * k);
    ctx.restore();
  }
  strokeRound(ctx, box, radius, byId("bgBorderType").value, numberOf("bgBorderWidth"), byId("bgBorderColor").value);

  // Main image, a rounded square of side n on its centre.
  const inner = pageState.mainImg;
  if (inner) {
    const n = numberOf("innerSize");
    const side = Math.max(1, Math.ceil(n * s));
    const off = newCanvas(side, side);
    const octx = off.getContext("2d");
    smooth(octx);
    const r = numberOf("borderRadius");
    if (r > 0) {
      drawRoundRect(octx, 0, 0, side, side, r * (side / n));
      octx.clip();
    }
    octx.drawImage(inner, 0, 0, side, side);
    const square = { x: pageState.iconPos.x - n / 2, y: pageState.iconPos.y - n / 2, width: n, height: n };
    ctx.save();
    if (byId("enableShadow").checked) {
      const blur = numberOf("shadowBlur");
      shadow(ctx, byId("shadowColor").value, 0.5, blur, blur / 3, s);
    }
    ctx.drawImage(off, square.x, square.y, n, n);
    ctx.restore();
    strokeRound(ctx, square, r, byId("borderType").value, numberOf("borderWidth"), byId("borderColor").value);
  }

  // Text, centred on its position and turned about it.
  const text = byId("textContent").value;
  if (text.trim() !== "") {
    const size = numberOf("textSize");
    ctx.save();
    ctx.translate(pageState.textPos.x, pageState.textPos.y);
    ctx.rotate((numberOf("textAngle") * Math.PI) / 180);
    ctx.font = textFontOf(size);
    ctx.textAlign = "center";
    ctx.textBaseline = "middle";
    if (byId("enableTextBg").checked) {
      const bw = ctx.measureText(text).width + 1.2 * size;
      const bh = size * 1.8;
      const plate = { x: -bw / 2, y: -bh / 2, width: bw, height: bh };
      const r = numberOf("textRadius");
      ctx.save();
      if (byId("textShadow").checked) {
        const blur = numberOf("textShadowBlur");
        shadow(ctx, byId("textShadowBoxColor").value, 0.5, blur, blur / 3, s);
      }
      ctx.fillStyle = hexToRgba(byId("textBgColor").value, numberOf("textBgAlpha") / 100);
      drawRoundRect(ctx, plate.x, plate.y, plate.width, plate.height, r);
      ctx.fill();
      ctx.restore();
      strokeRound(ctx, plate, r, byId("textBorderType").value, numberOf("textBorderWidth"), byId("textBorderColor").value);
    }
    ctx.save();
    if (byId("enableTextShadow").checked) shadow(ctx, byId("textShadowColor").value, 1, 10, 2, s);
    ctx.fillStyle = byId("textColor").value;
    ctx.fillText(text, 0, 0);
    ctx.restore();
    ctx.restore();
  }
}

// The cover at exactly its board size, taken down from the preview by halving. The steps
// smooth at "medium": "high" overshoots where colour meets transparency, which lightens
// every board edge and turns a thin board white.
function exportCanvas() {
  const { width: w, height: h } = board();
  let source = preview;
  const steps = exportSteps(preview.width, preview.height, Math.round(w), Math.round(h));
  for (const step of steps) {
    const next = newCanvas(step.width, step.height);
    const ctx = next.getContext("2d");
    smooth(ctx, "medium");
    ctx.drawImage(source, 0, 0, step.width, step.height);
    source = next;
  }
  return source;
}

function drawEditor() {
  const ctx = editor.getContext("2d");
  ctx.clearRect(0, 0, editor.width, editor.height);
  if (!pageState.mainImg) return;
  smooth(ctx);
  ctx.drawImage(pageState.mainImg, 0, 0, editor.width, editor.height);
}

// ---- the inner image ----------------------------------------------------------------------

const innerSide = () => Math.max(1, numberOf("innerSize") || 100);

async function cutInner() {
  const img = pageState.origImg;
  if (!img) return;
  const n = innerSide();
  const iw = img.naturalWidth || img.width;
  const ih = img.naturalHeight || img.height;
  const crop = pageState.crop;
  const zoom = crop.zoom > 0 ? crop.zoom : 1;
  const centre = Number.isFinite(crop.centerX) && Number.isFinite(crop.centerY) ? { x: crop.centerX, y: crop.centerY } : null;
  const cut = cropSquare(iw, ih, n, zoom, centre);
  pageState.crop = { centerX: cut.centerX, centerY: cut.centerY, baseScale: cut.baseScale, zoom };
  const side = Math.ceil(n * coverRenderScale(n, n));
  const off = newCanvas(side, side);
  const ctx = off.getContext("2d");
  smooth(ctx);
  ctx.drawImage(img, cut.x, cut.y, cut.side, cut.side, 0, 0, side, side);
  const blob = await canvasBlob(off, "image/png");
  if (!blob) throw new Error("Image rendering failed");
  const url = URL.createObjectURL(blob);
  try {
    const inner = await loadImage(url, "Image rendering failed");
    if (pageState.origImg !== img) return; // another image came in meanwhile
    pageState.mainImg = inner;
  } finally {
    URL.revokeObjectURL(url);
  }
  draw();
  drawEditor();
}

// Cuts run one at a time; inputs that arrive during a cut make one more cut afterwards.
let cutting = null;
let cutAgain = false;
function generateInnerFromOrig() {
  if (cutting) {
    cutAgain = true;
    return cutting;
  }
  cutting = (async () => {
    do {
      cutAgain = false;
      await cutInner();
    } while (cutAgain);
  })().finally(() => {
    cutting = null;
  });
  return cutting;
}

function centerElements() {
  if (pageState.drag) return;
  const { width: w, height: h } = board();
  pageState.iconPos = { x: w / 2, y: h / 2 };
  pageState.textPos = { x: w / 2, y: 0.8 * h };
}

function showEditor(on) {
  byId("editorWrap").hidden = !on;
  if (!on) drawEditor();
}

function showBgRemove(on) {
  byId("removeBgImgBtn").hidden = !on;
}

async function useMainImage(file) {
  let img;
  try {
    img = await loadFileImage(file);
  } catch {
    return; // not an image: the page stays as it was
  }
  pageState.origImg = img;
  showEditor(true);
  pageState.crop = freshCrop(numberOf("zoom") / 100);
  centerElements();
  await generateInnerFromOrig().catch((error) => say(failureOf(error)));
}

async function useBackgroundImage(file) {
  let img;
  try {
    img = await loadFileImage(file);
  } catch {
    return;
  }
  pageState.bgImg = img;
  showBgRemove(true);
  draw();
  saveQuickPreset(page);
}

// ---- export, copy and fonts ---------------------------------------------------------------

const extensions = { "image/webp": "webp", "image/png": "png", "image/jpeg": "jpeg" };

function download(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// WebKit's canvas has no WebP encoder (it answers PNG bytes), so in the main window WebP goes
// through the core; elsewhere a file is named after the bytes the canvas actually produced.
async function exportImage() {
  const type = byId("format").value || "image/webp";
  const canvas = exportCanvas();
  const host = coverHost();
  try {
    let blob;
    if (type === "image/webp" && host) {
      const png = await canvasBlob(canvas, "image/png");
      if (!png) return;
      const answer = await host.encodeWebp(new Uint8Array(await png.arrayBuffer()), renderQuality(byId("qualityNum").value));
      blob = new Blob([answer.data], { type: answer.mimeType });
    } else {
      const q = Number(byId("qualityNum").value);
      blob = await canvasBlob(canvas, type, q > 0 ? Math.min(q, 100) / 100 : undefined);
    }
    if (!blob) return;
    const extension = extensions[blob.type];
    if (!extension) throw new Error("封面生成失败");
    download(blob, `cover_${Date.now()}.${extension}`);
  } catch (error) {
    say(failureOf(error));
  }
}

// The clipboard write must start inside the click itself: WebKit refuses one made after an await,
// so the item holds the promise of the PNG.
function copyImage() {
  try {
    const canvas = exportCanvas();
    const png = canvasBlob(canvas, "image/png").then((blob) => {
      if (!blob) throw new Error("封面生成失败");
      return blob;
    });
    navigator.clipboard
      .write([new ClipboardItem({ "image/png": png })])
      .then(() => say("已复制到剪贴板！"), () => say("复制失败"));
  } catch {
    say("复制失败");
  }
}

// A family goes into canvas font text: quoted, with quotes and backslashes escaped.
const fontValue = (family) => `"${family.replace(/[\\"]/g, (c) => `\\${c}`)}", sans-serif`;

async function loadLocalFonts() {
  const host = coverHost();
  let families;
  try {
    if (host) families = await host.listFonts();
    else if (typeof window.queryLocalFonts === "function") families = (await window.queryLocalFonts()).map((f) => f.family);
    else {
      say("浏览器不支持读取本地字体。");
      return;
    }
  } catch {
    say("读取字体失败，可能未授予权限。");
    return;
  }
  const names = [...new Set((Array.isArray(families) ? families : []).filter(
    (f) => typeof f === "string" && f.trim() !== "" && !/[\u0000-\u001f\u007f]/.test(f),
  ))].sort((a, b) => a.localeCompare(b));
  if (names.length > 0) {
    const select = byId("textFont");
    const before = select.value;
    select.replaceChildren(
      ...names.map((family) => {
        const option = document.createElement("option");
        option.value = fontValue(family);
        option.textContent = family;
        return option;
      }),
    );
    if ([...select.options].some((o) => o.value === before)) select.value = before;
    draw();
    saveQuickPreset(page);
  }
  say(`成功加载了 ${names.length} 个本地字体！`);
}

// ---- theme --------------------------------------------------------------------------------

const themeKey = "velmora-theme";

function applyTheme(theme) {
  const dark = theme === "dark";
  if (dark) document.documentElement.setAttribute("data-theme", "dark");
  else document.documentElement.removeAttribute("data-theme");
  byId("themeSun").hidden = !dark;
  byId("themeMoon").hidden = dark;
  byId("themeLabel").textContent = dark ? "切换为浅色" : "切换为深色";
}

function storedTheme() {
  try {
    return localStorage.getItem(themeKey) === "dark" ? "dark" : "light";
  } catch {
    return "light";
  }
}

// ---- the page object the preset steps work on ---------------------------------------------

const page = {
  doc: document,
  state: pageState,
  draw,
  exportCanvas,
  generateInnerFromOrig,
  loadPresetImage,
  encodeImage,
  showBgRemove,
  showEditor,
  download,
  renderQuality,
  ready: coverReady,
  alert: say,
  fontsReady: () => (document.fonts ? document.fonts.ready : Promise.resolve()),
  exportPng: () => canvasBlob(exportCanvas(), "image/png"),
  get storage() {
    return window.localStorage;
  },
  // A hidden renderer frame never writes the quick preset.
  get renderer() {
    try {
      return Boolean(window.frameElement && window.frameElement.hasAttribute("data-cover-renderer"));
    } catch {
      return false;
    }
  },
};

window.quorVexCover = Object.freeze({ ready: coverReady, render: (source) => renderCover(page, source) });

// ---- binding ------------------------------------------------------------------------------

const sliders = ["bgPadding", "innerSize", "zoom", "textSize", "textAngle"];
const recut = new Set(["innerSize", "zoom"]);

function afterValue(id) {
  if (id === "zoom") pageState.crop = { ...pageState.crop, zoom: numberOf("zoom") / 100 };
  if (recut.has(id)) generateInnerFromOrig().catch((error) => say(failureOf(error)));
  else draw();
}

for (const id of sliders) {
  const slider = byId(id);
  const field = byId(`${id}Num`);
  slider.addEventListener("input", () => {
    field.value = slider.value;
    afterValue(id);
  });
  field.addEventListener("input", () => {
    slider.value = field.value;
    afterValue(id);
  });
}

// Everything else of the three layers and the format repaints.
for (const id of stateIds) {
  if (sliders.includes(id) || id === "qualityNum") continue;
  byId(id).addEventListener("input", () => {
    if (id === "transparent") syncBgColor(document);
    draw();
  });
}
byId("transparent").addEventListener("change", () => {
  syncBgColor(document);
  draw();
});
for (const id of ["canvasW", "canvasH"]) {
  byId(id).addEventListener("change", () => {
    centerElements();
    draw();
  });
}

// Main image: picker, drop on its area, paste anywhere.
byId("fileInput").addEventListener("change", (event) => {
  const file = event.target.files && event.target.files[0];
  if (file) useMainImage(file);
});
byId("bgFileInput").addEventListener("change", (event) => {
  const file = event.target.files && event.target.files[0];
  if (file) useBackgroundImage(file);
});
for (const [zone, use] of [["mainUpload", useMainImage], ["bgUpload", useBackgroundImage]]) {
  const el = byId(zone);
  el.addEventListener("dragover", (event) => {
    event.preventDefault();
    el.classList.add("dragging");
  });
  el.addEventListener("dragleave", () => el.classList.remove("dragging"));
  el.addEventListener("drop", (event) => {
    event.preventDefault();
    el.classList.remove("dragging");
    const file = event.dataTransfer && event.dataTransfer.files[0];
    if (file && file.type.startsWith("image/")) use(file);
  });
}
document.addEventListener("paste", (event) => {
  const items = event.clipboardData ? [...event.clipboardData.items] : [];
  const item = items.find((i) => i.type.startsWith("image/"));
  const file = item && item.getAsFile();
  if (!file) return;
  event.preventDefault();
  useMainImage(file);
});
byId("removeBgImgBtn").addEventListener("click", (event) => {
  event.preventDefault();
  event.stopPropagation();
  pageState.bgImg = null;
  showBgRemove(false);
  byId("bgFileInput").value = "";
  draw();
  saveQuickPreset(page);
});

// Crop editor: drag moves the cut, the wheel zooms it finely.
let editorDrag = null;
editor.addEventListener("pointerdown", (event) => {
  if (!pageState.origImg) return;
  event.preventDefault();
  editor.setPointerCapture(event.pointerId);
  editorDrag = { x: event.clientX, y: event.clientY };
});
editor.addEventListener("pointermove", (event) => {
  if (!editorDrag) return;
  const dx = event.clientX - editorDrag.x;
  const dy = event.clientY - editorDrag.y;
  editorDrag = { x: event.clientX, y: event.clientY };
  const crop = pageState.crop;
  if (!Number.isFinite(crop.centerX) || !Number.isFinite(crop.centerY)) return; // the first cut is still running
  const k = innerSide() / 120 / (crop.baseScale * crop.zoom);
  pageState.crop = { ...crop, centerX: crop.centerX - dx * k, centerY: crop.centerY - dy * k };
  generateInnerFromOrig().catch((error) => say(failureOf(error)));
});
const endEditorDrag = () => {
  editorDrag = null;
};
editor.addEventListener("pointerup", endEditorDrag);
editor.addEventListener("pointercancel", endEditorDrag);
editor.addEventListener(
  "wheel",
  (event) => {
    event.preventDefault();
    if (!pageState.origImg) return;
    const zoom = wheelZoomScale(pageState.crop.zoom, event, 0.2, 5);
    pageState.crop = { ...pageState.crop, zoom };
    byId("zoom").value = byId("zoomNum").value = String(Math.round(zoom * 100));
    generateInnerFromOrig().catch((error) => say(failureOf(error)));
  },
  { passive: false },
);
byId("resetCropBtn").addEventListener("click", () => {
  const img = pageState.origImg;
  byId("zoom").value = byId("zoomNum").value = "100";
  if (!img) return;
  pageState.crop = {
    ...pageState.crop,
    zoom: 1,
    centerX: (img.naturalWidth || img.width) / 2,
    centerY: (img.naturalHeight || img.height) / 2,
  };
  generateInnerFromOrig().catch((error) => say(failureOf(error)));
});

// Dragging on the preview: the text first, then the main image.
function boardPoint(event) {
  const rect = preview.getBoundingClientRect();
  const { width: w, height: h } = board();
  return { x: ((event.clientX - rect.left) * w) / rect.width, y: ((event.clientY - rect.top) * h) / rect.height };
}

function hitTarget(p) {
  const text = byId("textContent").value;
  if (text.trim() !== "") {
    const size = numberOf("textSize");
    previewCtx.save();
    previewCtx.font = textFontOf(size);
    const width = previewCtx.measureText(text).width;
    previewCtx.restore();
    const half = textHalfExtents(width, size, byId("enableTextBg").checked);
    if (rotatedHit(p, pageState.textPos, numberOf("textAngle"), half)) return "textPos";
  }
  if (pageState.mainImg) {
    const n = numberOf("innerSize");
    if (Math.abs(p.x - pageState.iconPos.x) <= n / 2 && Math.abs(p.y - pageState.iconPos.y) <= n / 2) return "iconPos";
  }
  return null;
}

preview.addEventListener("pointerdown", (event) => {
  const p = boardPoint(event);
  const target = hitTarget(p);
  if (!target) return;
  event.preventDefault();
  preview.setPointerCapture(event.pointerId);
  const at = pageState[target];
  pageState.drag = { target, dx: p.x - at.x, dy: p.y - at.y };
  preview.classList.add("grabbing");
});
preview.addEventListener("pointermove", (event) => {
  const drag = pageState.drag;
  if (!drag) return;
  const p = boardPoint(event);
  pageState[drag.target] = { x: p.x - drag.dx, y: p.y - drag.dy };
  draw();
});
const endPreviewDrag = () => {
  pageState.drag = null;
  preview.classList.remove("grabbing");
};
preview.addEventListener("pointerup", endPreviewDrag);
preview.addEventListener("pointercancel", endPreviewDrag);

// The preview's display scale.
function setViewScale(scale) {
  pageState.viewScale = scale;
  preview.style.transform = `scale(${scale})`;
  byId("viewScaleText").textContent = `${Math.round(scale * 100)}%`;
}
byId("previewStage").addEventListener(
  "wheel",
  (event) => {
    if (event.target === editor || !(event.deltaY !== 0)) return;
    event.preventDefault();
    setViewScale(viewScaleStep(pageState.viewScale, event.deltaY > 0 ? -0.1 : 0.1));
  },
  { passive: false },
);
byId("zoomInBtn").addEventListener("click", () => setViewScale(viewScaleStep(pageState.viewScale, 0.1)));
byId("zoomOutBtn").addEventListener("click", () => setViewScale(viewScaleStep(pageState.viewScale, -0.1)));
byId("resetViewBtn").addEventListener("click", () => setViewScale(1));

byId("exportBtn").addEventListener("click", () => exportImage());
byId("copyBtn").addEventListener("click", () => copyImage());
byId("loadFontsBtn").addEventListener("click", () => loadLocalFonts());
byId("themeBtn").addEventListener("click", () => {
  const next = document.documentElement.getAttribute("data-theme") === "dark" ? "light" : "dark";
  try {
    localStorage.setItem(themeKey, next);
  } catch {
    // the theme still switches for this page
  }
  applyTheme(next);
});

// Presets: the file bar, and the quick preset after every change.
byId("importPresetBtn").addEventListener("click", () => byId("presetFileInput").click());
byId("presetFileInput").addEventListener("change", async (event) => {
  const input = event.target;
  const file = input.files && input.files[0];
  if (file) {
    let text = null;
    try {
      text = await file.text();
    } catch {
      say("读取失败：这不是有效的预设文件！");
    }
    if (text !== null) await importPresetFile(page, text);
  }
  input.value = "";
});
byId("savePresetBtn").addEventListener("click", () => {
  try {
    savePresetFile(page);
  } catch (error) {
    say(failureOf(error));
  }
});
for (const type of ["input", "change", "pointerup"]) {
  document.addEventListener(type, () => saveQuickPreset(page));
}

// ---- start --------------------------------------------------------------------------------

applyTheme(storedTheme());
syncBgColor(document);
centerElements();
draw();
restoreQuickPreset(page).then(readySettle.resolve, readySettle.reject);
