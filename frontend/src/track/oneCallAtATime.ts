import { useRef } from "preact/hooks";

export interface CallHandlers<T, R> {
  /** A call's answer; `last` when no later value waits to be sent. */
  answered(answer: R, value: T, last: boolean): void;
  failed(error: unknown): void;
  /** No call is out and none waits. */
  idle(): void;
}

/**
 * Sends each value through `call`, never more than one call at a time: a value
 * given while a call is out waits, in place of any that waited before it, and
 * goes when the call returns. A control moved step by step is thus heard at
 * every step the engine can keep up with, and always at the last one.
 */
export function useOneCallAtATime<T, R>(call: (value: T) => Promise<R>, handlers: CallHandlers<T, R>) {
  const latest = useRef({ call, handlers });
  latest.current = { call, handlers };
  const calls = useRef<{ out: boolean; waiting: { value: T } | null; send(value: T): void } | null>(null);
  calls.current ??= {
    out: false,
    waiting: null,
    send(value: T) {
      const self = calls.current!;
      if (self.out) {
        self.waiting = { value };
        return;
      }
      self.out = true;
      latest.current
        .call(value)
        .then(
          (answer) => latest.current.handlers.answered(answer, value, self.waiting === null),
          (error: unknown) => latest.current.handlers.failed(error),
        )
        .finally(() => {
          self.out = false;
          const next = self.waiting;
          self.waiting = null;
          if (next !== null) self.send(next.value);
          else latest.current.handlers.idle();
        });
    },
  };
  const self = calls.current;
  return { send: self.send, busy: () => self.out };
}
