import "./window.css";
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import * as mixer from "../client/mixer";
import { initialMixerState, type MixerState, type Track } from "../client/mixer";
import { errorText } from "../client/errorText";
import { AppFooter } from "../footer/AppFooter";
import { Hero } from "./Hero";
import { Transport } from "./Transport";
import { TrackProgress, createProgress } from "../track/progress";
import { TrackStrip } from "./trackStrip";
import { usePolling } from "./usePolling";
import { TrackLevels } from "../track/levels";
import { useLevels } from "./useLevels";
import { MasterMeter } from "./MasterMeter";
import { isNewSession, mayBeReload, onlyPositionMoved, patchTrack, progressOf, reconcileState, seekFrame } from "./windowState";

export const emptyText = 'No stems loaded yet. Use "Load Stems" to select matching WAV files.';

/** The page's root view: transport, messages, one strip per track, the footer. */
export function MixerWindow() {
  const [state, setState] = useState<MixerState>(initialMixerState);
  // Actions may overlap (a seek from a waveform while another action runs),
  // so pending counts them and holds until the last one ends.
  const [running, setRunning] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  // Bumped by every successful load: strips are keyed by it as well as by
  // track id, so a fresh load starts every strip from its defaults, as the
  // engine starts every newly loaded track.
  const [loadCount, setLoadCount] = useState(0);
  // Bumped by a load that may have been a reload of the same files: the
  // strips send their equalisers again (see mayBeReload).
  const [maybeReloads, setMaybeReloads] = useState(0);
  const current = useRef(state);
  current.current = state;
  // The position within the tracks, which the waveforms follow on their own.
  const progress = useMemo(() => createProgress(progressOf(state)), []);

  // A poll while playing mostly moves the position alone: that answer goes
  // to the waveforms and leaves the window as it is drawn (twenty answers a
  // second otherwise redraw the transport and test every strip).
  const showState = useCallback(
    (next: MixerState) => {
      const shown = reconcileState(current.current, next);
      progress.set(progressOf(shown));
      if (!onlyPositionMoved(current.current, shown)) setState((prev) => reconcileState(prev, next));
    },
    [progress],
  );

  useEffect(() => {
    mixer.GetState().then(showState, (reason) => setError(errorText(reason)));
  }, [showState]);

  usePolling(state.ready, state.playing, showState);
  const levels = useLevels(state.ready, state.playing);

  const begin = () => {
    setRunning((n) => n + 1);
    setError(null);
    setNotice(null);
  };
  const end = () => setRunning((n) => n - 1);

  const act = useCallback(async (call: () => Promise<MixerState>, load = false) => {
    begin();
    try {
      const answer = await call();
      if (load) {
        const next = reconcileState(current.current, answer);
        if (isNewSession(current.current, next)) setLoadCount((n) => n + 1);
        else if (mayBeReload(current.current, next)) setMaybeReloads((n) => n + 1);
      }
      showState(answer);
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      end();
    }
  }, [showState]);

  const exportMix = useCallback(async () => {
    begin();
    try {
      const path = await mixer.ExportMix();
      if (typeof path === "string" && path !== "") setNotice(`Exported mix to ${path}`);
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      end();
    }
  }, []);

  const onSeek = useCallback(
    (fraction: number) => {
      const frame = seekFrame(fraction, current.current.frames);
      if (frame !== null) void act(() => mixer.Seek(frame));
    },
    [act],
  );

  const onPatchTrack = useCallback(
    (id: number, fields: Partial<Track>) => setState((prev) => patchTrack(prev, id, fields)),
    [],
  );

  const pending = running > 0;

  return (
    <div class="app-shell">
      <main class="panel">
        <TrackLevels.Provider value={levels}>
        <Hero />
        <Transport
          state={state}
          pending={pending}
          onLoad={() => act(mixer.LoadStems, true)}
          onExport={exportMix}
          onPlay={() => act(mixer.Play)}
          onPause={() => act(mixer.Pause)}
          onStop={() => act(mixer.Stop)}
        />
        {state.ready && <MasterMeter setError={setError} />}
        {error !== null && <p class="error">{error}</p>}
        {notice !== null && <p class="notice">{notice}</p>}
        <section class="tracks">
          {state.tracks.length === 0 ? (
            <div class="empty">{emptyText}</div>
          ) : (
            <TrackProgress.Provider value={progress}>
              {state.tracks.map((track) => (
                <TrackStrip
                  key={`${loadCount}:${track.id}`}
                  track={track}
                  resendEq={maybeReloads}
                  pending={pending}
                  onSeek={onSeek}
                  onPatchTrack={onPatchTrack}
                  setError={setError}
                />
              ))}
            </TrackProgress.Provider>
          )}
        </section>
        </TrackLevels.Provider>
      </main>
      <AppFooter />
    </div>
  );
}
