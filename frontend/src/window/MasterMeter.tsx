import { useContext } from "preact/hooks";
import { ResetClip } from "../client/mixer";
import { errorText } from "../client/errorText";
import { LevelMeter } from "../track/LevelMeter";
import "../track/levels.css";
import { TrackLevels, useLevelsValue } from "../track/levels";

const pickMaster = (levels: { master: number }) => levels.master;

/** What leaves the master stage, and the clip light, lit until pressed. */
export function MasterMeter({ setError }: { setError(text: string | null): void }) {
  const store = useContext(TrackLevels);
  const clip = useLevelsValue((levels) => levels.clip);
  const reset = () =>
    ResetClip().then(
      (levels) => store.set(levels),
      (err: unknown) => setError(errorText(err)),
    );
  return (
    <div class="master-meter">
      <LevelMeter label="Master level" pick={pickMaster} />
      <span class="master-meter-label" aria-hidden="true">
        Master
      </span>
      <button
        type="button"
        class={`clip-light${clip ? " lit" : ""}`}
        aria-label="Clip"
        aria-pressed={clip}
        title={clip ? "The master stage limited the mix: press to reset" : "No clipping"}
        onClick={reset}
      >
        Clip
      </button>
    </div>
  );
}
