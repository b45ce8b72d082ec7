import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import type { MixLevels, Track } from "../client/mixer";
import { memo } from "./memo";
import { DEFAULT_BANDS, DEFAULT_FOCUS, copyBands, isModified } from "./eqBands";
import type { Bands, Preset } from "./eqBands";
import { useEqBands } from "./useEqBands";
import { MuteRail } from "./MuteRail";
import { Waveform } from "./Waveform";
import { GainControl } from "./GainControl";
import { EqPreview } from "./EqPreview";
import { EqDialog } from "./EqDialog";
import { trackNameId } from "./trackIds";
import { SoloButton } from "./SoloButton";
import { PanControl } from "./PanControl";
import { LevelMeter } from "./LevelMeter";
import { trackLevel } from "./levels";
import "./track.css";
import "./levels.css";

export interface TrackStripProps {
  track: Track;
  /** A change asks the strip to send its equaliser bands again (0 at first). */
  resendEq?: number;
  /** The bands the strip starts with (an opened mix's); the defaults otherwise. */
  initialBands?: Bands;
  /** A window action is running: mute and gain wait for it. */
  pending: boolean;
  onSeek(fraction: number): void;
  /** Writes the sections' names on this strip's waveform (the first strip). */
  sectionNames?: boolean;
  onPatchTrack(id: number, fields: Partial<Track>): void;
  setError(text: string | null): void;
}

const EMPTY: readonly number[] = [];

/** One loaded track: mute rail, waveform seek bar, name and gain, equaliser. */
function TrackStripView({
  track,
  resendEq = 0,
  initialBands,
  pending,
  onSeek,
  sectionNames = false,
  onPatchTrack,
  setError,
}: TrackStripProps) {
  // Another file or length under the same id can only come from a new load.
  const eq = useEqBands(track.id, `${track.path}|${track.frames}`, setError, resendEq, initialBands);
  const [open, setOpen] = useState(false);
  const preview = useRef<HTMLButtonElement>(null);
  const latestSetError = useRef(setError);
  latestSetError.current = setError;

  // However the dialog closes, the keyboard continues from the button that
  // opened it.
  const wasOpen = useRef(false);
  useEffect(() => {
    if (wasOpen.current && !open) preview.current?.focus();
    wasOpen.current = open;
  }, [open]);

  const toggle = useCallback(() => setOpen((o) => !o), []);
  const close = useCallback(() => setOpen(false), []);
  const reset = useCallback(() => {
    latestSetError.current(null);
    eq.update(DEFAULT_BANDS, DEFAULT_FOCUS);
  }, [eq.update]);
  const applyPreset = useCallback(
    (preset: Preset) => {
      latestSetError.current(null);
      eq.update(copyBands(preset.bands), preset.focus);
    },
    [eq.update],
  );

  const pickLevel = useCallback((levels: MixLevels) => trackLevel(levels, track.id)?.level ?? 0, [track.id]);
  const waveform = Array.isArray(track.waveform) ? track.waveform : EMPTY;
  const modified = isModified(eq.bands);
  const dialogId = `eq-${track.id}`;

  return (
    <article class="track-card" aria-label={track.name}>
      <MuteRail
        id={track.id}
        name={track.name}
        muted={Boolean(track.muted)}
        pending={pending}
        onPatchTrack={onPatchTrack}
        setError={setError}
      />
      <div class="track-main">
        <LevelMeter label={`Level ${track.name}`} pick={pickLevel} />
        <Waveform trackId={track.id} values={waveform} onSeek={onSeek} sectionNames={sectionNames} />
      </div>
      <div class="track-controls">
        <div class="track-header">
          <h3 class="track-side-name" id={trackNameId(track.id)} title={track.path}>
            {track.name}
          </h3>
          <SoloButton id={track.id} name={track.name} setError={setError} />
        </div>
        <GainControl
          id={track.id}
          gain={Number(track.gain)}
          pending={pending}
          onPatchTrack={onPatchTrack}
          setError={setError}
        />
        <PanControl id={track.id} name={track.name} setError={setError} />
      </div>
      <EqPreview
        bands={eq.bands}
        modified={modified}
        open={open}
        dialogId={dialogId}
        describedBy={trackNameId(track.id)}
        buttonRef={preview}
        onToggle={toggle}
      />
      {open && (
        <EqDialog
          dialogId={dialogId}
          trackName={track.name}
          bands={eq.bands}
          focus={eq.focus}
          modified={modified}
          onClose={close}
          onReset={reset}
          onPreset={applyPreset}
          onField={eq.setField}
          onMoveNode={eq.moveNode}
        />
      )}
    </article>
  );
}

// The window keeps every unchanged track as the same object between polls, so
// a tick that only moves the position re-renders the strip but not its bars,
// its picture or its dialog.
export const TrackStrip = memo(TrackStripView);
