import { act } from "@testing-library/preact";
import { vi } from "vitest";

/** Lets `ms` of fake time pass, with the renders and effects it brings. */
export const advance = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
