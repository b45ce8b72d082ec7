// Skipping a component's render when its props are unchanged. The page stays
// on Preact's core (the compatibility layer rewrites every element's event
// props, which the sliders depend on), so this small form of memo lives here.

import { Component, h } from "preact";
import type { ComponentChild, FunctionComponent } from "preact";

export function shallowEqual<P extends object>(a: P, b: P): boolean {
  const ka = Object.keys(a) as (keyof P)[];
  if (ka.length !== Object.keys(b).length) return false;
  return ka.every((k) => Object.prototype.hasOwnProperty.call(b, k) && Object.is(a[k], b[k]));
}

/** A component that renders `inner` only when `equal` says its props changed. */
export function memo<P extends object>(
  inner: FunctionComponent<P>,
  equal: (prev: P, next: P) => boolean = shallowEqual,
): FunctionComponent<P> {
  class Memo extends Component<P> {
    shouldComponentUpdate(next: P): boolean {
      return !equal(this.props as P, next);
    }
    render(): ComponentChild {
      return h(inner as FunctionComponent<any>, this.props);
    }
  }
  (Memo as { displayName?: string }).displayName = `Memo(${inner.displayName ?? inner.name})`;
  return Memo as unknown as FunctionComponent<P>;
}
