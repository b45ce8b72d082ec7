import { useContext } from "preact/hooks";
import { SetTrackSolo } from "../client/mixer";
import { errorText } from "../client/errorText";
import { TrackLevels, trackLevel, useLevelsValue } from "./levels";

interface Props {
  id: number;
  name: string;
  setError(text: string | null): void;
}

/** Solo: while any track is soloed, only the soloed ones (not muted) are heard. */
export function SoloButton({ id, name, setError }: Props) {
  const store = useContext(TrackLevels);
  const soloed = useLevelsValue((levels) => Boolean(trackLevel(levels, id)?.solo));
  const toggle = () => {
    setError(null);
    // The answer carries every track's solo: the engine's word, at once.
    SetTrackSolo(id, !soloed).then(
      (levels) => store.set(levels),
      (err: unknown) => setError(errorText(err)),
    );
  };
  return (
    <button
      type="button"
      class={`solo-toggle${soloed ? " soloed" : ""}`}
      aria-label={`Solo ${name}`}
      aria-pressed={soloed}
      title="Solo"
      onClick={toggle}
    >
      S
    </button>
  );
}
