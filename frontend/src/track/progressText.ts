import { useLayoutEffect, useRef } from "preact/hooks";
import type { ProgressSource } from "./progress";

/**
 * A text that follows the position, as the waveforms' markers do: outside the
 * page's rendering. `text` reads the source; the element's one text node is
 * rewritten when that text changes, so a poll that leaves it alone costs a
 * comparison and a moved position changes one text node, nothing else.
 * Returns the element's ref and the text to render it with at first.
 */
export function useProgressText<E extends HTMLElement>(
  source: ProgressSource,
  text: () => string,
  inputs: readonly unknown[],
) {
  const element = useRef<E>(null);
  const latest = useRef(text);
  latest.current = text;

  useLayoutEffect(() => {
    const write = () => {
      const node = element.current?.firstChild;
      const next = latest.current();
      if (node instanceof Text && node.data !== next) node.data = next;
    };
    write();
    return source.subscribe(write);
  }, [source, ...inputs]);

  return { element, initial: text() };
}
