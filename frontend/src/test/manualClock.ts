import { createFrameClock } from "../track/frameClock";

/**
 * A frame clock whose frames the test makes: what the moving parts asked to
 * draw waits until `frame()`.
 */
export function manualClock() {
  const frames: (() => void)[] = [];
  const clock = createFrameClock({ after: (_ms, run) => run(), atFrame: (run) => frames.push(run), now: () => 0 });
  return {
    clock,
    frame() {
      for (const run of frames.splice(0)) run();
    },
    /** Whether anything waits for a frame. */
    waiting: () => frames.length > 0,
  };
}
