import { createPortal } from "preact";
import { useLayoutEffect, useRef } from "preact/hooks";
import type { TargetedPointerEvent } from "preact";
import { useDialogKeys, wrapTab } from "../dialogKeys";
import { SHORTCUT_LIST } from "./shortcuts";

interface Props {
  onClose(): void;
}

/** Returns the focus, when the dialog goes, to where it was when it came. */
function useFocusReturned() {
  useLayoutEffect(() => {
    const before = document.activeElement;
    return () => {
      if (before instanceof HTMLElement && before !== document.body && before.isConnected) before.focus();
    };
  }, []);
}

/**
 * The list of the window's keyboard shortcuts, a modal dialog opened with "?".
 * Like the equaliser it is drawn into the document's body, above the panel.
 */
export function ShortcutList({ onClose }: Props) {
  const dialog = useRef<HTMLDivElement>(null);
  const close = useRef<HTMLButtonElement>(null);
  useFocusReturned();
  useDialogKeys(close, onClose);

  const onOverlayDown = (e: TargetedPointerEvent<HTMLDivElement>) => {
    if (e.target === e.currentTarget) onClose();
  };

  return createPortal(
    <div class="modal-overlay" onPointerDown={onOverlayDown}>
      <div
        ref={dialog}
        class="shortcuts"
        role="dialog"
        aria-modal="true"
        aria-labelledby="shortcuts-title"
        tabIndex={-1}
        onKeyDown={(e) => wrapTab(e, dialog.current)}
      >
        <div class="shortcuts-head">
          <h2 id="shortcuts-title">Keyboard shortcuts</h2>
          <button ref={close} type="button" class="shortcuts-close" onClick={onClose}>
            Close
          </button>
        </div>
        <dl class="shortcuts-list">
          {SHORTCUT_LIST.map(([keys, action]) => (
            <div key={keys} class="shortcuts-row">
              <dt>
                <kbd>{keys}</kbd>
              </dt>
              <dd>{action}</dd>
            </div>
          ))}
        </dl>
      </div>
    </div>,
    document.body,
  );
}
