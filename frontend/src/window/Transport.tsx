import type { MixerState } from "../client/mixer";
import { showIdleStop, statusText } from "./windowState";

export interface TransportProps {
  state: MixerState;
  pending: boolean;
  onLoad(): void;
  onExport(): void;
  onPlay(): void;
  onPause(): void;
  onStop(): void;
}

function IconButton(props: { class: string; label: string; text: string; disabled: boolean; onClick(): void }) {
  return (
    <button
      type="button"
      class={props.class}
      aria-label={props.label}
      title={props.label}
      disabled={props.disabled}
      onClick={props.onClick}
    >
      {props.text}
    </button>
  );
}

export function Transport({ state, pending, onLoad, onExport, onPlay, onPause, onStop }: TransportProps) {
  const notReady = !state.ready;
  return (
    <div class="transport">
      <button type="button" class="primary" disabled={pending} onClick={onLoad}>
        Load Stems
      </button>
      <button type="button" class="secondary" disabled={pending || notReady} onClick={onExport}>
        Export WAV
      </button>
      {state.playing ? (
        <>
          <IconButton class="secondary transport-icon" label="Pause" text="❚❚" disabled={pending} onClick={onPause} />
          <IconButton class="danger transport-icon" label="Stop" text="■" disabled={pending} onClick={onStop} />
        </>
      ) : (
        <>
          <IconButton
            class="secondary transport-icon"
            label="Play"
            text="▶"
            disabled={pending || notReady}
            onClick={onPlay}
          />
          {showIdleStop(state) && (
            <IconButton class="danger transport-icon" label="Stop" text="■" disabled={pending} onClick={onStop} />
          )}
        </>
      )}
      <span class="transport-spacer" aria-hidden="true" />
      <div class="status">
        <p>{statusText(state)}</p>
      </div>
    </div>
  );
}
