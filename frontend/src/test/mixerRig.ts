import { act, cleanup } from "@testing-library/preact";
import { afterEach, beforeEach, vi } from "vitest";
import type { Track } from "../client/mixer";
import { installFakeBridge } from "./fakeBridge";

type Handlers = Parameters<typeof installFakeBridge>[0];

/** One track of the mixer state as the engine answers it. */
export const trackState = (id: number, extra: Partial<Track> = {}): Track => ({
  id,
  name: `Stem ${id}`,
  path: `/s/${id}.wav`,
  muted: false,
  gain: 1,
  frames: 3,
  waveform: [0.2, 0.4],
  ...extra,
});

/** The state of `count` loaded tracks, each made with `track`, with `extra` over it. */
export const loadedState = (count: number, extra: object = {}, track: Partial<Track> = {}) => ({
  ready: true,
  playing: false,
  sampleRate: 48000,
  frames: 3,
  position: 0,
  tracks: Array.from({ length: count }, (_, id) => trackState(id, track)),
  ...extra,
});

export const emptyState = { ready: false, playing: false, sampleRate: 0, frames: 0, position: 0, tracks: [] };

/**
 * The page's surroundings for each test of the file that calls it: a fake bridge
 * answering `handlers()` (made afresh for each test) and, unless told otherwise, fake
 * timers; after each test the page is unmounted and the bridge and timers go.
 */
export function useMixerRig(handlers: () => Handlers, { fakeTimers = true } = {}) {
  const rig = {
    fake: undefined as unknown as ReturnType<typeof installFakeBridge>,
    /** The calls of one method of the mixer service, as [name, args]. */
    calls: (method: string) => rig.fake.call.mock.calls.filter(([name]) => name === `main.MixerService.${method}`),
  };
  beforeEach(() => {
    if (fakeTimers) vi.useFakeTimers();
    rig.fake = installFakeBridge(handlers());
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    delete window.corvane;
  });
  return rig;
}

/** Lets `ms` of fake time pass, with what the page does meanwhile. */
export const advance = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

/** Lets the answers already due arrive. */
export const settle = () => advance(0);
