import type { Loop } from "./useLoop";

export interface LoopControlsProps {
  loop: Loop;
  ready: boolean;
  pending: boolean;
  onExportLoop(e: Event): void;
}

/** The A-B loop's buttons, each with its key, and the export of the loop. */
export function LoopControls({ loop, ready, pending, onExportLoop }: LoopControlsProps) {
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
    </>
  );
}
