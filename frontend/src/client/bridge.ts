/**
 * The page's only road to native code.
 *
 * Contract with the native shell, which injects `window.corvane` before the
 * page's script runs:
 *
 *   window.corvane.call(name: string, args: unknown[]): Promise<unknown>
 *     Calls the native method `name` ("<service>.<Method>", for example
 *     "main.MixerService.Seek") with the positional arguments `args`, which
 *     travel as one JSON array. Resolves with the method's result decoded from
 *     JSON; rejects with an Error whose message carries the native error's
 *     text (also for an unknown method or arguments of the wrong count/type).
 *
 *   window.corvane.on(name: string, handler: (payload: unknown) => void): () => void
 *     Subscribes to the native event `name` (for example "update-state"); the
 *     handler receives the event's one payload decoded from JSON. The returned
 *     function ends the subscription.
 *
 * Service addressing: the mixer is "main.MixerService.<Method>"
 * (see mixer.ts), the self-updater "mendrel.UpdateService.<Method>"
 * (see update.ts).
 *
 * Calls overlap freely; this module keeps no queue and passes every
 * rejection through unchanged.
 */

export interface NativeBridge {
  call(name: string, args: unknown[]): Promise<unknown>;
  on(name: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    corvane?: NativeBridge;
  }
}

function bridge(): NativeBridge | undefined {
  return typeof window === "undefined" ? undefined : window.corvane;
}

/** Calls a native method by name with positional arguments. */
export function call(name: string, args: unknown[] = []): Promise<unknown> {
  const b = bridge();
  if (!b) {
    // Outside the program's window (a plain browser) there is nothing to
    // call; fail like a native error would so the views show it.
    return Promise.reject(new Error(`native bridge unavailable: ${name}`));
  }
  try {
    return b.call(name, args);
  } catch (err) {
    return Promise.reject(err);
  }
}

/** Subscribes to a native event; the result ends the subscription. */
export function on(name: string, handler: (payload: unknown) => void): () => void {
  const b = bridge();
  if (!b) return () => {};
  return b.on(name, handler);
}
