import { act } from "@testing-library/preact";
import { vi } from "vitest";

/** Runs what is due under fake timers (answers, effects) and lets the page render it. */
export const settle = (ms = 0) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
