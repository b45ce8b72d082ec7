import { useLayoutEffect, useRef } from "preact/hooks";
import type { ProgressSource } from "./progress";
import { pageTurns } from "./paintTurns";

/**
 * A text that follows the position, as the waveforms' markers do: outside the
 * page's rendering. `text` reads the source; the element's one text node is
 * rewritten when that text changes, so a poll that leaves it alone costs a
 * comparison and a moved position changes one text node, nothing else.
 * With `part`, a text on the screen changes in that part's turn (see
 * paintTurns). Returns the element's ref and the text to render it with at first.
 */
export function useProgressText<E extends HTMLElement>(
  source: ProgressSource,
  text: () => string,
  inputs: readonly unknown[],
  part?: string,
) {
  const element = useRef<E>(null);
  const latest = useRef(text);
  latest.current = text;

  useLayoutEffect(() => {
    const node = () => {
      const first = element.current?.firstChild;
      return first instanceof Text ? first : null;
    };
    const write = () => {
      const shown = node();
      const next = latest.current();
      if (shown && shown.data !== next) shown.data = next;
    };
    write();
    // Only a changed text asks for a turn: one that changes nothing must not
    // hold the screen from the other parts.
    const turn = {};
    const changed = () => node()?.data !== latest.current();
    const unsubscribe = source.subscribe(() => {
      if (part === undefined) write();
      else if (changed()) pageTurns.request(part, turn, write);
    });
    return () => {
      unsubscribe();
      pageTurns.cancel(turn);
    };
  }, [source, part, ...inputs]);

  return { element, initial: text() };
}
