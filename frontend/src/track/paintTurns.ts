/**
 * The page's moving parts (the time readout, the waveforms' markers, the level
 * meters) take turns at the screen. WebKit's software path repaints one box
 * around everything that changed in a rendering update: the readout and the
 * meters changed together repaint everything between them, hundreds of times
 * their own few pixels. So each rendering update carries the drawing of one
 * part only; a part that asks while another has drawn since the last update
 * draws at the start of a later one (a frame or two later, about 20 ms).
 */
export interface PaintTurns {
  /**
   * Runs `draw` now, or in a later turn of `part`: several drawers of one part
   * (the markers of every strip) draw in the same turn. A later request of the
   * same drawer (`key`) replaces one that still waits.
   */
  request(part: string, key: unknown, draw: () => void): void;
  /** Forgets what `key` still waits to draw (its element is gone). */
  cancel(key: unknown): void;
}

const STALE_TURN_MS = 100;

/**
 * `afterUpdate` calls back once the rendering update that shows what was
 * drawn so far has been made.
 */
export function createPaintTurns(
  afterUpdate: (done: () => void) => void,
  now: () => number = () => performance.now(),
): PaintTurns {
  let drawing: string | null = null;
  let since = 0;
  const waiting = new Map<string, Map<unknown, () => void>>();

  const nextTurn = () => {
    drawing = null;
    const [part, draws] = waiting.entries().next().value ?? [];
    if (part === undefined || draws === undefined) return;
    waiting.delete(part);
    take(part);
    for (const draw of draws.values()) draw();
  };
  // One wait for an update at a time: a hidden window makes none, and turns
  // given up as stale must not pile up waits behind it.
  let awaiting = false;
  const take = (part: string) => {
    if (!awaiting) {
      awaiting = true;
      afterUpdate(() => {
        awaiting = false;
        nextTurn();
      });
    }
    drawing = part;
    since = now();
  };

  return {
    request(part, key, draw) {
      // A turn that no update ended within a few frames is over all the same
      // (a frame that never came must not hold the other parts back).
      if (drawing !== null && now() - since > STALE_TURN_MS) drawing = null;
      if (drawing === null || drawing === part) {
        waiting.get(part)?.delete(key);
        take(part);
        draw();
        return;
      }
      let draws = waiting.get(part);
      if (!draws) waiting.set(part, (draws = new Map()));
      draws.set(key, draw);
    },
    cancel(key) {
      for (const draws of waiting.values()) draws.delete(key);
    },
  };
}

/**
 * After the next rendering update: animation frame callbacks run at its start,
 * and a task queued from one runs once it has been painted. A hidden window
 * runs no animation frames, so its parts wait until it shows again.
 */
function afterRenderingUpdate(done: () => void) {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => setTimeout(done, 0));
  else setTimeout(done, 16);
}

export const pageTurns = createPaintTurns(afterRenderingUpdate);
