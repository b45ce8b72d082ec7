import { useLayoutEffect, useRef } from "preact/hooks";
import type { MixerState } from "../client/mixer";
import type { ProgressSource } from "../track/progress";
import { TimeReadout } from "./TimeReadout";
import { showIdleStop, statusText } from "./windowState";

export interface TransportProps {
  state: MixerState;
  pending: boolean;
  progress: ProgressSource;
  onLoad(): void;
  onExport(): void;
  onPlay(): void;
  onPause(): void;
  onStop(): void;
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

/**
 * Keeps the keyboard on the transport through an action. Every button is
 * disabled while an action runs, and a disabled button loses the focus; once
 * the action is over, the focus goes back to the button in the pressed one's
 * place (the pause that replaced play, say), or to play and pause when that
 * place is gone (a stop at the start). Focus the user has since moved
 * elsewhere stays where it is.
 */
function useFocusKeptThroughActions(pending: boolean) {
  const row = useRef<HTMLDivElement>(null);
  const pressed = useRef<{ slot: Slot; button: Element } | null>(null);

  const onPress = (slot: Slot, e: Event, action: () => void) => {
    const here = document.activeElement;
    const button = e.currentTarget as Element;
    // A press that did not focus its button (assistive technology's action)
    // left the focus nowhere, and the keyboard still starts from that button.
    pressed.current = here === button || here === null || here === document.body ? { slot, button } : null;
    action();
  };

  useLayoutEffect(() => {
    const last = pressed.current;
    if (pending || last === null) return;
    pressed.current = null;
    const here = document.activeElement;
    if (here !== null && here !== document.body && here !== last.button) return;
    const inSlot = (slot: Slot) => row.current?.querySelector<HTMLButtonElement>(`button[data-slot="${slot}"]`);
    const target = inSlot(last.slot) ?? inSlot("toggle");
    if (target && !target.disabled && target !== here) target.focus();
  }, [pending]);

  return { row, onPress };
}

export function Transport({ state, pending, progress, onLoad, onExport, onPlay, onPause, onStop }: TransportProps) {
  const notReady = !state.ready;
  const { row, onPress } = useFocusKeptThroughActions(pending);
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
      <TimeReadout progress={progress} frames={state.frames} sampleRate={state.sampleRate} />
      <span class="transport-spacer" aria-hidden="true" />
      <div class="status">
        <p>{statusText(state)}</p>
      </div>
    </div>
  );
}
