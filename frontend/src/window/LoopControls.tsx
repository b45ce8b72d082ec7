import type { Loop } from "./useLoop";
import { loopBounds } from "../client/loop";
import { loopBoundsText } from "../timeText";

export interface LoopControlsProps {
  loop: Loop;
  ready: boolean;
  /** Times the loop's ends for its text. */
  sampleRate: number;
  pending: boolean;
  onExportLoop(e: Event): void;
}

/**
 * The A-B loop's buttons, each with its key, the export of the loop, and the
 * loop's ends as times.
 */
export function LoopControls({ loop, ready, sampleRate, pending, onExportLoop }: LoopControlsProps) {
  return (
    <>
      <button
        type="button"
        class="secondary"
        title="Set the loop's start at the position ([)"
        aria-keyshortcuts="["
        disabled={!ready}
        onClick={loop.markStart}
      >
        Loop start
      </button>
      <button
        type="button"
        class="secondary"
        title="Set the loop's end at the position (])"
        aria-keyshortcuts="]"
        disabled={!ready}
        onClick={loop.markEnd}
      >
        Loop end
      </button>
      <button
        type="button"
        class={loop.loop.looping ? "secondary loop-toggle on" : "secondary loop-toggle"}
        title="Play the loop again and again (L)"
        aria-keyshortcuts="L"
        aria-pressed={loop.loop.looping}
        disabled={!ready || (!loop.isSet && !loop.loop.looping)}
        onClick={loop.toggle}
      >
        Loop
      </button>
      <button type="button" class="secondary" disabled={pending || !ready || !loop.isSet} onClick={onExportLoop}>
        Export Loop
      </button>
      {/* Kept in the page while empty, so that the first end set is announced. */}
      <p class="loop-bounds" aria-live="polite" aria-atomic="true">
        {loopBoundsText(loopBounds(loop.loop), sampleRate)}
      </p>
    </>
  );
}
