import { vi } from "vitest";
import type { NativeBridge } from "../client/bridge";

type Handler = (args: unknown[]) => unknown | Promise<unknown>;

/**
 * A stand-in for the shell's injected window.corvane: answers calls from a
 * table of handlers (a missing handler rejects like an unknown native
 * method) and lets a test emit events.
 */
export function installFakeBridge(handlers: Record<string, Handler> = {}) {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const fake = {
    handlers,
    call: vi.fn((name: string, args: unknown[]) => {
      const h = fake.handlers[name];
      if (!h) return Promise.reject(new Error(`unknown method ${name}`));
      try {
        return Promise.resolve(h(args));
      } catch (err) {
        return Promise.reject(err);
      }
    }),
    on: vi.fn((name: string, handler: (payload: unknown) => void) => {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name)!.add(handler);
      return () => listeners.get(name)!.delete(handler);
    }),
    emit(name: string, payload: unknown) {
      for (const h of [...(listeners.get(name) ?? [])]) h(payload);
    },
    listenerCount(name: string) {
      return listeners.get(name)?.size ?? 0;
    },
  };
  window.corvane = fake as unknown as NativeBridge;
  return fake;
}

/** A promise with its settle functions outside, for answers the test releases. */
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** The calls a page made to one method of the mixer service, each as [name, args]. */
export function serviceCalls(fake: ReturnType<typeof installFakeBridge>, method: string) {
  return fake.call.mock.calls.filter(([name]) => name === `main.MixerService.${method}`);
}
