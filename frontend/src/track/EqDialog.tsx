import { createPortal } from "preact";
import { useRef } from "preact/hooks";
import type { TargetedPointerEvent } from "preact";
import { useDialogKeys, wrapTab } from "../dialogKeys";
import { ShownInCapitals } from "../ShownInCapitals";
import { memo } from "./memo";
import { BAND_CONTROLS, BAND_KEYS } from "./eqBands";
import type { Band, BandKey, Bands, Preset } from "./eqBands";
import { BandPanel } from "./BandPanel";
import { CurveGraph } from "./CurveGraph";
import { PresetList } from "./PresetList";

interface Props {
  dialogId: string;
  trackName: string;
  bands: Bands;
  focus: BandKey;
  modified: boolean;
  onClose(): void;
  onReset(): void;
  onPreset(preset: Preset): void;
  onField(key: BandKey, field: keyof Band, value: number): void;
  onMoveNode(key: BandKey, x: number, y: number): void;
}

/**
 * The track's equaliser as a modal dialog over the whole window. It is drawn
 * into the document's body so that no styled ancestor (a blurred panel makes
 * its own frame for fixed boxes) can shrink the overlay to its own size.
 */
export const EqDialog = memo(function EqDialog(props: Props) {
  const { dialogId, trackName, bands, focus, modified, onClose, onReset, onPreset, onField, onMoveNode } = props;
  const dialog = useRef<HTMLDivElement>(null);
  const close = useRef<HTMLButtonElement>(null);

  useDialogKeys(close, onClose);

  // Only a press on the darkened area itself closes; presses inside the dialog
  // reach the overlay too, through bubbling.
  const onOverlayDown = (e: TargetedPointerEvent<HTMLDivElement>) => {
    if (e.target === e.currentTarget) onClose();
  };

  const titleId = `${dialogId}-title`;
  return createPortal(
    <div class="eq-modal-overlay modal-overlay" onPointerDown={onOverlayDown}>
      <div
        ref={dialog}
        id={dialogId}
        class="eq-modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        onKeyDown={(e) => wrapTab(e, dialog.current)}
      >
        <div class="eq-modal-head">
          <div class="eq-modal-title">
            <h2 id={titleId}>Track EQ</h2>
            {/* A status region named after the dialog, so assistive technology
                finds the chip beside the sliders' value displays and hears it
                change; one element, whose text changes in place. */}
            <span
              class={modified ? "eq-modified-chip" : "eq-modified-chip flat"}
              role="status"
              aria-labelledby={titleId}
            >
              <ShownInCapitals text={modified ? "Modified" : "Flat"} />
            </span>
          </div>
          <button ref={close} type="button" class="eq-modal-close" aria-label="Close EQ" onClick={onClose}>
            <ShownInCapitals text="Close" />
          </button>
        </div>
        <div class="eq-modal-subhead">
          <span class="eq-track-name">{trackName}</span>
          <button
            type="button"
            class="eq-reset"
            aria-label="Reset"
            title={modified ? "Reset EQ to default" : "EQ already flat"}
            disabled={!modified}
            onClick={onReset}
          >
            <ShownInCapitals text="Reset" />
          </button>
        </div>
        <PresetList idPrefix={dialogId} bands={bands} onApply={onPreset} />
        <CurveGraph bands={bands} focus={focus} onMoveNode={onMoveNode} />
        <div class="eq-modal-controls">
          {BAND_KEYS.map((key) => (
            <BandPanel key={key} idPrefix={dialogId} control={BAND_CONTROLS[key]} band={bands[key]} onField={onField} />
          ))}
        </div>
      </div>
    </div>,
    document.body,
  );
});
