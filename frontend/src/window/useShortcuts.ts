import { useEffect, useRef } from "preact/hooks";
import { focusKind, shortcutFor, type Shortcut } from "./shortcuts";

/**
 * Runs `onShortcut` for the window's shortcut keys pressed anywhere in the
 * page. It listens on the document, after the focused control has had the
 * key, so a control that answers a key itself keeps it.
 */
export function useShortcuts(onShortcut: (shortcut: Shortcut) => void) {
  const latest = useRef(onShortcut);
  latest.current = onShortcut;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const focused = document.activeElement;
      const inDialog = focused?.closest('[role="dialog"]') != null;
      const shortcut = shortcutFor(e, focusKind(focused), inDialog);
      if (shortcut === null) return;
      // Space would scroll the page and the arrows move it sideways.
      e.preventDefault();
      latest.current(shortcut);
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);
}
