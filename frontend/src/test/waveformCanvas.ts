import { vi } from "vitest";
import type * as Painter from "../track/waveformPicture";

// jsdom has no canvas: these stand in for the waveforms' canvases and record what
// the waveforms ask the painter to paint. A test file routes the painter through
// `recordingPainter` with vi.mock and calls `stubCanvases` before it renders.

export interface PaintedWaveform {
  /** The context painted on: one per waveform. */
  context: unknown;
  picture: Painter.WaveformPicture;
  size: Painter.CanvasSize;
  columns: { x: number; width: number } | null;
}

export const paintedWaveforms: PaintedWaveform[] = [];

/** The copies from the picture onto the shown canvas: the device pixel columns. */
export const copiedColumns: { x: number; width: number }[] = [];

/** The painter, recording each picture it paints. */
export function recordingPainter(real: typeof Painter): typeof Painter {
  return {
    ...real,
    paintWaveform(context, picture, size, columns = null) {
      paintedWaveforms.push({ context, picture, size, columns });
      real.paintWaveform(context, picture, size, columns);
    },
  };
}

/** The last picture painted on each waveform, in the order the waveforms first painted. */
export function lastPictures(): Painter.WaveformPicture[] {
  const last = new Map<unknown, Painter.WaveformPicture>();
  for (const painted of paintedWaveforms) last.set(painted.context, painted.picture);
  return [...last.values()];
}

// A context whose every call does nothing (and answers another such object).
const inert: object = new Proxy(() => inert, {
  get: (_target, key) => (key === Symbol.toPrimitive ? () => "" : inert),
  set: () => true,
  apply: () => inert,
});

/**
 * Canvases that measure `width` × `height` device pixels as soon as they are
 * observed, and draw on a context that records only the copies onto them.
 */
export function stubCanvases(width = 640, height = 100) {
  paintedWaveforms.length = 0;
  copiedColumns.length = 0;
  vi.stubGlobal(
    "ResizeObserver",
    class {
      constructor(private readonly report: (entries: { contentRect: { width: number; height: number } }[]) => void) {}
      observe() {
        this.report([{ contentRect: { width, height } }]);
      }
      disconnect() {}
    },
  );
  const contexts = new WeakMap<HTMLCanvasElement, unknown>();
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
    let context = contexts.get(this);
    if (!context) {
      context = new Proxy(
        {
          canvas: this,
          drawImage: (_image: unknown, x: number, _y: number, w: number) => copiedColumns.push({ x, width: w }),
        },
        { get: (target, key) => (key in target ? target[key as keyof typeof target] : inert) },
      );
      contexts.set(this, context);
    }
    return context;
  } as unknown as typeof HTMLCanvasElement.prototype.getContext);
}
