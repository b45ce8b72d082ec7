import { createContext } from "preact";

/**
 * The page's moving parts (the time readout, the waveforms' markers, the level
 * meters) draw to one clock: at most one rendering update every FRAME_MS,
 * carrying every part that changed since the last. On this machine's WebKit
 * (no GPU: its software path) each rendering update costs a few milliseconds
 * in the web process and in the window's process however small it is, so ten
 * updates a second that each carry the readout's tenth, the markers that moved
 * and the meters cost less than twenty that carry one part each.
 */
export interface FrameClock {
  /**
   * Runs `draw` in the clock's next frame. A later request of the same drawer
   * (`key`) replaces one that still waits; every drawer that asked runs in
   * that frame, in the order they first asked.
   */
  request(key: unknown, draw: () => void): void;
  /** Forgets what `key` still waits to draw (its element is gone). */
  cancel(key: unknown): void;
  /**
   * The position has just come (a state poll's answer): a frame that is due
   * is made now, so that it shows what is heard rather than what was heard
   * half a poll ago. While these come, the clock's own timer waits a little
   * longer for them.
   */
  tick(): void;
}

/** The clock's period: the readout's tenths, the meters' ten moves a second. */
export const FRAME_MS = 100;
/** A tick this close to a frame's time makes the frame (the polls' timers drift a little). */
const TICK_SLACK_MS = 10;
/** While ticks come (every 50 ms while playing), the timer waits this much longer for one. */
const TICK_GRACE_MS = 60;

export interface FrameScheduler {
  /** Calls `run` after `ms` milliseconds. */
  after(ms: number, run: () => void): void;
  /** Calls `run` at the start of the next rendering update (never while the window is hidden). */
  atFrame(run: () => void): void;
  now(): number;
}

export function createFrameClock(scheduler: FrameScheduler): FrameClock {
  const waiting = new Map<unknown, () => void>();
  let lastFrame = -Infinity;
  let lastTick = -Infinity;
  // The timer that makes the next frame (a newer one replaces it), and whether
  // a frame has been asked for: one at a time, so a hidden window that makes
  // none piles up no waits.
  let timer = 0;
  let timing = false;
  let asked = false;

  const frame = () => {
    asked = false;
    lastFrame = scheduler.now();
    // Taken out first: a drawer that asks again from here waits for the next frame.
    const draws = [...waiting.values()];
    waiting.clear();
    for (const draw of draws) draw();
  };
  const ask = () => {
    timer++;
    timing = false;
    if (asked) return;
    asked = true;
    scheduler.atFrame(frame);
  };
  const arm = () => {
    if (timing || asked || waiting.size === 0) return;
    timing = true;
    const now = scheduler.now();
    const ticking = now - lastTick < FRAME_MS;
    const wait = Math.max(0, lastFrame + FRAME_MS + (ticking ? TICK_GRACE_MS : 0) - now);
    const mine = ++timer;
    scheduler.after(wait, () => {
      if (mine === timer) ask();
    });
  };

  return {
    request(key, draw) {
      waiting.set(key, draw);
      arm();
    },
    cancel(key) {
      waiting.delete(key);
    },
    tick() {
      const now = scheduler.now();
      lastTick = now;
      if (waiting.size > 0 && now >= lastFrame + FRAME_MS - TICK_SLACK_MS) ask();
    },
  };
}

/**
 * Animation frame callbacks run at the start of a rendering update, so what
 * they draw goes into that update; a hidden window runs none, and its parts
 * wait until it shows again.
 */
const pageScheduler: FrameScheduler = {
  after: (ms, run) => setTimeout(run, ms),
  atFrame: (run) => {
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => run());
    else setTimeout(run, 0);
  },
  now: () => performance.now(),
};

export const pageClock = createFrameClock(pageScheduler);

/** The clock the moving parts draw to: the page's own, unless a test gives another. */
export const PageClock = createContext<FrameClock>(pageClock);
