import "./window.css";
import { useCallback, useContext, useEffect, useMemo, useRef, useState } from "preact/hooks";
import * as mixer from "../client/mixer";
import { initialMixerState, type MixerState, type Track } from "../client/mixer";
import { errorText } from "../client/errorText";
import { AppFooter } from "../footer/AppFooter";
import { Hero } from "./Hero";
import { Transport } from "./Transport";
import { SongLength, TrackProgress, createProgress } from "../track/progress";
import { TrackStrip } from "./trackStrip";
import { usePolling } from "./usePolling";
import { useLoop } from "./useLoop";
import { LoopControls } from "./LoopControls";
import { ExportLoop, OpenMix, SaveMix, type OpenedBands } from "../client/loop";
import { stripBands } from "./openedBands";
import { TrackLoop } from "../track/loopRange";
import { TrackSections } from "../track/sectionMarks";
import { useSections } from "./useSections";
import { Sections } from "./Sections";
import { TrackLevels } from "../track/levels";
import { PageClock } from "../track/frameClock";
import { useLevels } from "./useLevels";
import { MasterMeter } from "./MasterMeter";
import { ShortcutList } from "./ShortcutList";
import type { Shortcut } from "./shortcuts";
import { useShortcuts } from "./useShortcuts";
import { useKeptFocus } from "./useKeptFocus";
import { useTempo } from "./useTempo";
import { usePractice } from "./usePractice";
import { PracticeControls } from "./PracticeControls";
import { onTrainedTempo } from "../client/practice";
import { speedPercent, speedText } from "./tempoUnits";
import { TempoControls } from "./TempoControls";
import {
  isNewSession,
  mayBeReload,
  onlyPositionMoved,
  patchTrack,
  progressOf,
  reconcileState,
  seekFrame,
  showIdleStop,
  stepFrame,
} from "./windowState";

export const emptyText = 'No stems loaded yet. Use "Load Stems" to select matching WAV files.';

/** The page's root view: transport, messages, one strip per track, the footer. */
export function MixerWindow() {
  const [state, setState] = useState<MixerState>(initialMixerState);
  // Actions may overlap (a seek from a waveform while another action runs),
  // so pending counts them and holds until the last one ends.
  const [running, setRunning] = useState(0);
  const pending = running > 0;
  const keptFocus = useKeptFocus(pending);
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
  const songLength = useMemo(
    () => ({ frames: state.frames, sampleRate: state.sampleRate }),
    [state.frames, state.sampleRate],
  );
  const [shortcutsShown, setShortcutsShown] = useState(false);
  // A seek from the keyboard not yet answered: the next one steps on from it,
  // not from a position that the engine is about to leave.
  const keySeek = useRef<number | null>(null);

  // A poll while playing mostly moves the position alone: that answer goes
  // to the waveforms and leaves the window as it is drawn (twenty answers a
  // second otherwise redraw the transport and test every strip).
  const clock = useContext(PageClock);
  const showState = useCallback(
    (next: MixerState) => {
      const shown = reconcileState(current.current, next);
      progress.set(progressOf(shown));
      // The moving parts draw the position just come, if their frame is due.
      clock.tick();
      if (!onlyPositionMoved(current.current, shown)) setState((prev) => reconcileState(prev, next));
    },
    [progress, clock],
  );

  useEffect(() => {
    mixer.GetState().then(showState, (reason) => setError(errorText(reason)));
  }, [showState]);

  usePolling(state.ready, state.playing, showState);
  const levels = useLevels(state.ready, state.playing, `${loadCount}:${maybeReloads}`);

  const begin = () => {
    keptFocus.holdFocused();
    setRunning((n) => n + 1);
    setError(null);
    setNotice(null);
  };
  const end = () => setRunning((n) => n - 1);

  const loop = useLoop(state.frames, setError);
  const sections = useSections({
    frames: state.frames,
    sampleRate: state.sampleRate,
    heardFrame: () => Math.round(progress.get() * current.current.frames),
    // Called on a press, once `act` below exists.
    seek: (frame) => void act(() => mixer.Seek(frame)),
    showLoop: loop.show,
    setError,
    setNotice,
  });
  const tempo = useTempo(setError);
  const practice = usePractice(setError);
  const trainerOn = useRef(false);
  trainerOn.current = practice.shown.trainer.on;
  // The speed the trainer moves to, shown on the Speed slider without a poll,
  // and told through the notice line.
  useEffect(
    () =>
      onTrainedTempo((now) => {
        tempo.show(now);
        if (trainerOn.current) setNotice(`Speed trainer at ${speedText(speedPercent(now.speed))}`);
      }),
    [tempo.show],
  );
  // The bands of the mix opened last, per track; the strips of the session it
  // loaded start with them. A load of other stems forgets them.
  const [openedBands, setOpenedBands] = useState<OpenedBands[] | null>(null);

  const showLoaded = useCallback(
    (answer: MixerState) => {
      const next = reconcileState(current.current, answer);
      if (isNewSession(current.current, next)) {
        setLoadCount((n) => n + 1);
        setOpenedBands(null);
      } else if (mayBeReload(current.current, next)) setMaybeReloads((n) => n + 1);
      showState(answer);
      // A load clears the loop and the sections, and keeps the speed and key.
      void loop.refresh();
      void sections.refresh();
      void tempo.refresh();
    },
    [showState, loop.refresh, sections.refresh, tempo.refresh],
  );

  // Stems dropped on the window or named on the command line load as Load Stems does.
  useEffect(
    () =>
      mixer.onStemsOpened((opened) => {
        setNotice(null);
        if ("error" in opened) {
          setError(errorText(opened.error));
          return;
        }
        setError(null);
        showLoaded(opened.state);
      }),
    [showLoaded],
  );

  const act = useCallback(async (call: () => Promise<MixerState>, load = false) => {
    begin();
    try {
      const answer = await call();
      if (load) showLoaded(answer);
      else showState(answer);
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      end();
    }
  }, [showState, showLoaded]);

  // An action that writes a file through a save dialog: `done` names the file
  // written (nothing when the user cancelled).
  const writeFile = useCallback(async (call: () => Promise<unknown>, done: string) => {
    begin();
    try {
      const path = await call();
      if (typeof path === "string" && path !== "") setNotice(`${done} ${path}`);
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      end();
    }
  }, []);
  const exportMix = useCallback(() => writeFile(mixer.ExportMix, "Exported mix to"), [writeFile]);
  const exportLoop = useCallback(() => writeFile(ExportLoop, "Exported loop to"), [writeFile]);

  // Built once per opened mix, so the strips' props stay the same from poll to poll.
  const initialBands = useMemo(() => openedBands?.map((bands) => stripBands(bands)) ?? [], [openedBands]);
  const saveMix = useCallback(() => writeFile(SaveMix, "Saved mix to"), [writeFile]);
  const openMix = useCallback(async () => {
    begin();
    try {
      const opened = await OpenMix();
      if (opened) {
        setOpenedBands(opened.bands);
        setLoadCount((n) => n + 1);
        loop.show(opened.loop);
        showState(opened.state);
        void sections.refresh(true);
        void tempo.refresh();
        void practice.refresh();
      }
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      end();
    }
  }, [showState, loop.show, sections.refresh, tempo.refresh, practice.refresh]);

  const onSeek = useCallback(
    (fraction: number) => {
      const frame = seekFrame(fraction, current.current.frames);
      if (frame !== null) void act(() => mixer.Seek(frame));
    },
    [act],
  );

  // A button's own action: the keyboard goes on from the button afterwards.
  const pressed = (action: () => unknown) => (e: Event) => {
    keptFocus.press(e.currentTarget as Element);
    void action();
  };

  const onPatchTrack = useCallback(
    (id: number, fields: Partial<Track>) => setState((prev) => patchTrack(prev, id, fields)),
    [],
  );

  const busy = useRef(pending);
  busy.current = pending;

  // The keyboard does what the transport's buttons do, when they could be
  // pressed; seeks, like a press on a waveform, never wait.
  const onShortcut = (shortcut: Shortcut) => {
    const now = current.current;
    if (shortcutsShown) return;
    switch (shortcut.kind) {
      case "play-pause":
        if (busy.current) return;
        if (now.playing) void act(mixer.Pause);
        else if (now.ready) void act(mixer.Play);
        return;
      case "stop":
        if (!busy.current && (now.playing || showIdleStop(now))) void act(mixer.Stop);
        return;
      case "seek": {
        const from = keySeek.current ?? Math.round(progress.get() * now.frames);
        const frame = stepFrame(from, shortcut.seconds, now.frames, now.sampleRate);
        if (frame === null) return;
        keySeek.current = frame;
        void act(() => mixer.Seek(frame)).finally(() => {
          if (keySeek.current === frame) keySeek.current = null;
        });
        return;
      }
      case "show-shortcuts":
        setShortcutsShown(true);
        return;
      case "loop-start":
        if (now.ready) loop.markStart();
        return;
      case "loop-end":
        if (now.ready) loop.markEnd();
        return;
      case "loop-toggle":
        if (now.ready) loop.toggle();
        return;
      case "add-section":
        if (now.ready) sections.add();
        return;
      case "loop-section":
        if (now.ready && sections.list.length > 0) sections.loopHeard();
        return;
      case "jump-section":
        sections.jump(shortcut.index);
        return;
      case "speed-step":
        tempo.stepSpeed(shortcut.percent);
        return;
      case "tempo-reset":
        tempo.reset();
        return;
      case "count-in-toggle":
        practice.toggleCountIn();
        return;
      case "tap-tempo":
        practice.tapTempo(performance.now());
    }
  };
  useShortcuts(onShortcut);
  const hideShortcuts = useCallback(() => setShortcutsShown(false), []);

  return (
    <div class="app-shell">
      <main class="panel">
        <TrackLevels.Provider value={levels}>
        <Hero />
        <Transport
          state={state}
          pending={pending}
          keptFocus={keptFocus}
          progress={progress}
          onLoad={() => act(mixer.LoadStems, true)}
          onExport={exportMix}
          onPlay={() => act(mixer.Play)}
          onPause={() => act(mixer.Pause)}
          onStop={() => act(mixer.Stop)}
        >
          <TempoControls tempo={tempo} />
        </Transport>
        {state.ready && <MasterMeter setError={setError} />}
        <div class="loop-bar">
          <LoopControls
            loop={loop}
            ready={state.ready}
            sampleRate={state.sampleRate}
            pending={pending}
            onExportLoop={pressed(exportLoop)}
          />
          <span class="transport-spacer" aria-hidden="true" />
          <button type="button" class="secondary" disabled={pending || !state.ready} onClick={pressed(saveMix)}>
            Save Mix
          </button>
          <button type="button" class="secondary" disabled={pending} onClick={pressed(openMix)}>
            Open Mix
          </button>
        </div>
        <PracticeControls practice={practice} />
        <Sections
          sections={sections}
          ready={state.ready}
          frames={state.frames}
          sampleRate={state.sampleRate}
        />
        {/* Live regions stay in the page, so that a message put into one is
            announced; the lines themselves come and go with their text. */}
        <div role="alert">
          {error !== null && <p class="error">{error}</p>}
        </div>
        <div role="status">
          {notice !== null && <p class="notice">{notice}</p>}
        </div>
        <section class="tracks">
          {state.tracks.length === 0 ? (
            <div class="empty">{emptyText}</div>
          ) : (
            <TrackProgress.Provider value={progress}>
              <SongLength.Provider value={songLength}>
                <TrackLoop.Provider value={loop.source}>
                <TrackSections.Provider value={sections.marks}>
                  {state.tracks.map((track, index) => (
                    <TrackStrip
                      key={`${loadCount}:${track.id}`}
                      track={track}
                      initialBands={initialBands[index]}
                      resendEq={maybeReloads}
                      pending={pending}
                      onSeek={onSeek}
                      sectionNames={index === 0}
                      onPatchTrack={onPatchTrack}
                      setError={setError}
                    />
                  ))}
                </TrackSections.Provider>
                </TrackLoop.Provider>
              </SongLength.Provider>
            </TrackProgress.Provider>
          )}
        </section>
        </TrackLevels.Provider>
      </main>
      <AppFooter />
      {shortcutsShown && <ShortcutList onClose={hideShortcuts} />}
    </div>
  );
}
