import { useContext, useLayoutEffect, useRef } from "preact/hooks";
import type { ProgressSource } from "./progress";
import { PageClock } from "./frameClock";

/**
 * A text that follows the position, as the waveforms' markers do: outside the
 * page's rendering. `text` reads the source; the element's one text node is
 * rewritten when that text changes, so a poll that leaves it alone costs a
 * comparison and a moved position changes one text node, nothing else.
 * With `clocked`, a text on the screen changes in the frames of the page's
 * clock (see frameClock), with the other moving parts. Returns the element's
 * ref and the text to render it with at first.
 */
export function useProgressText<E extends HTMLElement>(
  source: ProgressSource,
  text: () => string,
  inputs: readonly unknown[],
  clocked = false,
) {
  const clock = useContext(PageClock);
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
    // Only a changed text asks for a frame: one that changes nothing must not
    // make the page draw.
    const drawer = {};
    const changed = () => node()?.data !== latest.current();
    const unsubscribe = source.subscribe(() => {
      if (!clocked) write();
      else if (changed()) clock.request(drawer, write);
    });
    return () => {
      unsubscribe();
      clock.cancel(drawer);
    };
  }, [source, clock, clocked, ...inputs]);

  return { element, initial: text() };
}
