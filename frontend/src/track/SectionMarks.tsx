import { useContext } from "preact/hooks";
import { memo } from "./memo";
import { TrackSections, percent } from "./sectionMarks";
import "./sectionMarks.css";

interface Props {
  /** Writes each section's name beside its line (the first strip only). */
  names: boolean;
}

/**
 * The sections' lines over a waveform, one colour for all, and on the first
 * strip their names, each cut short before the next line so that a name
 * never runs over its neighbour or out of the waveform onto the controls.
 * Drawn again only when the sections change (see TrackSections).
 */
export function SectionMarksView({ names }: Props) {
  const marks = useContext(TrackSections);
  if (marks.length === 0) return null;
  return (
    <div class="section-marks" aria-hidden="true">
      {marks.map((mark) => (
        <span key={mark.start} class="section-line" style={{ left: percent(mark.start) }} />
      ))}
      {names &&
        marks.map((mark) => (
          <span
            key={`name:${mark.start}`}
            class="section-name"
            style={{ left: percent(mark.start), maxWidth: percent(mark.end - mark.start) }}
          >
            {mark.name}
          </span>
        ))}
    </div>
  );
}

export const SectionMarks = memo(SectionMarksView);
