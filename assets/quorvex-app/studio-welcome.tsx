// The studio layout's welcome panel (shown while the queue is empty) and its status bar.
import { useState, type PointerEvent } from "react";
import { motion, useReducedMotion } from "motion/react";
import { pickLanguageText, type Language } from "../tarvo-store/tarvo-store";

const fadeIn = { duration: 0.65, ease: [0.22, 1, 0.36, 1] as const };
const rise = { type: "spring" as const, stiffness: 180, damping: 22 };

// The tilt in degrees for a pointer at `x` over a photo spanning left..left + width.
export function photoTilt(x: number, left: number, width: number): number {
  if (!(width > 0)) return 0;
  const across = Math.min(1, Math.max(-1, ((x - left) / width) * 2 - 1));
  return across * 3;
}

export function StudioWelcome({
  language,
  onChoose,
  onSample,
}: {
  language: Language;
  onChoose: () => void;
  onSample: () => void;
}) {
  const t = (zh: string, en: string) => pickLanguageText(language, zh, en);
  const reduce = useReducedMotion() === true;
  const [tilt, setTilt] = useState(0);

  const panelMotion = reduce ? {} : { initial: { opacity: 0, y: 18 }, animate: { opacity: 1, y: 0 }, transition: fadeIn };
  const photoMotion = reduce
    ? {}
    : {
        animate: { rotate: tilt },
        whileHover: { y: -5 },
        transition: rise,
        onPointerMove: (e: PointerEvent<HTMLElement>) => {
          const r = e.currentTarget.getBoundingClientRect();
          setTilt(photoTilt(e.clientX, r.left, r.width));
        },
        onPointerLeave: () => setTilt(0),
      };

  return (
    <motion.section className="studio-welcome" {...panelMotion}>
      <div className="studio-welcome-text">
        <h1 className="studio-welcome-title">
          {t("好画质，", "Keep the detail.")}
          <br />
          {t("轻一点。", "Lose the weight.")}
        </h1>
        <p className="studio-welcome-lead">{t("把体积留给空间，把细节留给图片。", "More space. Every detail intact.")}</p>
        <div className="studio-welcome-actions">
          <button type="button" className="studio-welcome-choose" onClick={onChoose}>
            {t("选择图片", "Choose images")}
          </button>
          <span className="studio-welcome-hint">{t("也可以直接拖入 · ⌘ / Ctrl + V 粘贴", "Or drop files here · ⌘ / Ctrl + V to paste")}</span>
        </div>
        <button type="button" className="studio-welcome-sample" onClick={onSample}>
          {t("载入原有演示图片", "Load the built-in demo image")}
        </button>
      </div>
      <motion.figure className="studio-welcome-photo" {...photoMotion}>
        <img
          src="./studio-coast.webp"
          width={1536}
          height={1024}
          draggable={false}
          alt={t("黑色岩岸上的海浪，界面装饰图", "Ocean foam on a volcanic coast. Decorative artwork.")}
        />
        <figcaption>
          Quorvex · {t("影像工作台", "Image workspace")}
        </figcaption>
      </motion.figure>
    </motion.section>
  );
}

export function StudioStatus({ count, savingText, language }: { count: number; savingText: string; language: Language }) {
  const t = (zh: string, en: string) => pickLanguageText(language, zh, en);
  return (
    <footer className="studio-status">
      <span className="studio-status-local">{t("图片留在本机", "Images stay local")}</span>
      <span className="studio-status-count">{count > 0 ? `${count}${t(" 张图片", " images")}` : t("准备就绪", "Ready")}</span>
      <span className="studio-status-saving">{savingText}</span>
    </footer>
  );
}
