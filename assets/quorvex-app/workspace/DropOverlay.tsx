// Covers the window while files are dragged over it.
export function DropOverlay({ pickText, onLeave }: { pickText: <T>(zh: T, en: T) => T; onLeave: () => void }) {
  return (
    <div
      className="drop-overlay"
      onDragLeave={(e) => {
        // Moving between the overlay's own children is no leave.
        const to = e.relatedTarget as Node | null;
        if (!to || !e.currentTarget.contains(to)) onLeave();
      }}
    >
      <div className="drop-overlay-card">
        <span className="drop-overlay-plus" aria-hidden="true">
          ＋
        </span>
        <strong>{pickText("松开即可加入图片", "Drop to add images")}</strong>
        <span>{pickText("支持同时导入多张", "Multiple images supported")}</span>
      </div>
    </div>
  );
}
