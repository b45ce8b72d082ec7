import { useLayoutEffect, useRef } from "preact/hooks";

/**
 * Keeps the keyboard's place through the window's actions. While an action
 * runs its controls are disabled (the transport, the mix buttons, the strips'
 * mute and gain), and WebKit takes the focus from a control while it is
 * disabled: the next key would then go to the page (an arrow seeking the song
 * instead of moving the slider). Once the last action is over, the focus goes
 * back to where it was, or to the control in its place. Focus the user has
 * since moved elsewhere stays where it is.
 */
export interface KeptFocus {
  /**
   * A press on `control` starts an action. `place` finds the control that
   * continues it afterwards (the pause that replaced play, say); by default
   * the control itself, if it is still there.
   */
  press(control: Element, place?: () => HTMLElement | null | undefined): void;
  /** An action starts: the control with the focus keeps it, unless a press chose one. */
  holdFocused(): void;
}

interface Held {
  control: Element;
  place(): HTMLElement | null | undefined;
}

const nowhere = (element: Element | null) => element === null || element === document.body;
const itself = (control: Element) => () => (control.isConnected ? (control as HTMLElement) : null);

export function useKeptFocus(pending: boolean): KeptFocus {
  const held = useRef<Held | null>(null);
  const kept = useRef<KeptFocus | null>(null);
  kept.current ??= {
    press(control, place = itself(control)) {
      const here = document.activeElement;
      // A press that did not focus its control (assistive technology's
      // action) left the focus nowhere, and the keyboard still starts from
      // that control. One made with the focus elsewhere keeps it there.
      if (here === control || nowhere(here)) held.current = { control, place };
    },
    holdFocused() {
      const here = document.activeElement;
      if (held.current === null && here !== null && !nowhere(here)) held.current = { control: here, place: itself(here) };
    },
  };

  useLayoutEffect(() => {
    const last = held.current;
    if (pending || last === null) return;
    held.current = null;
    const here = document.activeElement;
    if (!nowhere(here) && here !== last.control) return;
    const target = last.place();
    if (target && !target.matches(":disabled") && target !== here) target.focus();
  }, [pending]);

  return kept.current;
}
