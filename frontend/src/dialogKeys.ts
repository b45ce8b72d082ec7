// The keyboard of the page's modal dialogs: the focus starts inside, Escape
// closes, and Tab keeps going round inside the dialog.

import { useEffect } from "preact/hooks";
import type { RefObject } from "preact";

const FOCUSABLE = "button:not([disabled]), input:not([disabled])";

/**
 * While mounted: puts the focus on `start` and closes on Escape pressed
 * anywhere (the focus may have left the dialog with a press outside it).
 */
export function useDialogKeys(start: RefObject<HTMLElement | null>, onClose: () => void) {
  useEffect(() => {
    start.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      onClose();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [onClose]);
}

/** Tab and Shift+Tab wrap around inside `dialog`, as in any modal. */
export function wrapTab(e: KeyboardEvent, dialog: HTMLElement | null) {
  if (e.key !== "Tab" || !dialog) return;
  const items = Array.from(dialog.querySelectorAll<HTMLElement>(FOCUSABLE));
  if (items.length === 0) return;
  const first = items[0];
  const last = items[items.length - 1];
  const here = document.activeElement;
  if (e.shiftKey && (here === first || here === dialog)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && here === last) {
    e.preventDefault();
    first.focus();
  }
}
