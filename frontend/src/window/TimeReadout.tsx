import { memo } from "../track/memo";
import type { ProgressSource } from "../track/progress";
import { useProgressText } from "../track/progressText";
import { readoutText } from "../timeText";

interface Props {
  /** Where the song stands, the source the waveforms draw their marker from. */
  progress: ProgressSource;
  frames: number;
  sampleRate: number;
}

/**
 * Position and length beside the transport ("1:23.4 / 3:45.0"). It follows the
 * same position as the waveforms' markers, outside the page's rendering: while
 * playing, the window is not redrawn for a moved position, and this changes its
 * one text node only when the tenths it shows change, in a frame of the page's
 * clock (see frameClock).
 */
export const TimeReadout = memo(function TimeReadout({ progress, frames, sampleRate }: Props) {
  const readout = () => readoutText(Math.round(progress.get() * frames), frames, sampleRate);
  const { element, initial } = useProgressText<HTMLDivElement>(progress, readout, [frames, sampleRate], true);
  return (
    <div ref={element} class="time-readout" role="timer" aria-label="Position">
      {initial}
    </div>
  );
});
