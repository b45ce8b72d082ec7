import { SetTrackMute } from "../client/mixer";
import { errorText } from "../client/errorText";
import type { Track } from "../client/mixer";

interface Props {
  id: number;
  name: string;
  muted: boolean;
  pending: boolean;
  onPatchTrack(id: number, fields: Partial<Track>): void;
  setError(text: string | null): void;
}

/** The thin switch at the strip's left edge: green while audible, grey while muted. */
export function MuteRail({ id, name, muted, pending, onPatchTrack, setError }: Props) {
  const toggle = () => {
    setError(null);
    SetTrackMute(id, !muted).then(
      (state) => {
        // The engine's answer is the truth; polls will carry it too, but the
        // rail should not wait for the next one.
        const mine = state.tracks.find((t) => t.id === id);
        if (mine) onPatchTrack(id, { muted: mine.muted });
      },
      (err: unknown) => setError(errorText(err)),
    );
  };
  const action = muted ? "Unmute" : "Mute";
  return (
    <button
      type="button"
      class={`track-mute-rail ${muted ? "muted" : "active"}`}
      aria-label={`${action} ${name}`}
      title={action}
      disabled={pending}
      onClick={toggle}
    />
  );
}
