import type { ComponentChildren } from "preact";
import { useRef } from "preact/hooks";
import type { MixerState } from "../client/mixer";
import type { ProgressSource } from "../track/progress";
import { TimeReadout } from "./TimeReadout";
import { showIdleStop, statusText } from "./windowState";
import type { KeptFocus } from "./useKeptFocus";

export interface TransportProps {
  state: MixerState;
  pending: boolean;
  /** Keeps the keyboard on the transport through its actions. */
  keptFocus: KeptFocus;
  progress: ProgressSource;
  onLoad(): void;
  onExport(): void;
  onPlay(): void;
  onPause(): void;
  onStop(): void;
  /** Shown after the buttons, before the status. */
  children?: ComponentChildren;
}

/**
 * Where a button sits in the row. Play and pause take turns in one place, so
 * focus that was on one of them continues on the other.
 */
type Slot = "load" | "export" | "toggle" | "stop";

interface ButtonProps {
  slot: Slot;
  class: string;
  label?: string;
  text: string;
  disabled: boolean;
  onPress(slot: Slot, e: Event, action: () => void): void;
  action(): void;
}

function TransportButton(props: ButtonProps) {
  return (
    <button
      type="button"
      class={props.class}
      data-slot={props.slot}
      aria-label={props.label}
      title={props.label}
      disabled={props.disabled}
      onClick={(e) => props.onPress(props.slot, e, props.action)}
    >
      {props.text}
    </button>
  );
}

export function Transport(props: TransportProps) {
  const { state, pending, keptFocus, progress, onLoad, onExport, onPlay, onPause, onStop, children } = props;
  const notReady = !state.ready;
  const row = useRef<HTMLDivElement>(null);
  // After the action the keyboard goes on from the button in the pressed
  // one's place, or from play and pause when that place is gone (a stop at
  // the start).
  const onPress = (slot: Slot, e: Event, action: () => void) => {
    const inSlot = (s: Slot) => row.current?.querySelector<HTMLButtonElement>(`button[data-slot="${s}"]`);
    keptFocus.press(e.currentTarget as Element, () => inSlot(slot) ?? inSlot("toggle"));
    action();
  };
  const icon = (slot: Slot, kind: string, label: string, text: string, disabled: boolean, action: () => void) => (
    <TransportButton
      slot={slot}
      class={`${kind} transport-icon`}
      label={label}
      text={text}
      disabled={disabled}
      onPress={onPress}
      action={action}
    />
  );
  return (
    <div class="transport" ref={row}>
      {/* The readout leads the row, above the level meters' column: the page's
          moving parts (readout, meters, markers) are repainted together in
          one box around them all ten times a second, and far from the meters
          it made that box three times as wide. */}
      <TimeReadout progress={progress} frames={state.frames} sampleRate={state.sampleRate} />
      <TransportButton slot="load" class="primary" text="Load Stems" disabled={pending} onPress={onPress} action={onLoad} />
      <TransportButton
        slot="export"
        class="secondary"
        text="Export WAV"
        disabled={pending || notReady}
        onPress={onPress}
        action={onExport}
      />
      {state.playing ? (
        <>
          {icon("toggle", "secondary", "Pause", "❚❚", pending, onPause)}
          {icon("stop", "danger", "Stop", "■", pending, onStop)}
        </>
      ) : (
        <>
          {icon("toggle", "secondary", "Play", "▶", pending || notReady, onPlay)}
          {showIdleStop(state) && icon("stop", "danger", "Stop", "■", pending, onStop)}
        </>
      )}
      {children}
      <span class="transport-spacer" aria-hidden="true" />
      <div class="status">
        <p>{statusText(state)}</p>
      </div>
    </div>
  );
}
