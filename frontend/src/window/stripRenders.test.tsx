import { act, render } from "@testing-library/preact";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { advance, trackState, useMixerRig } from "../test/mixerRig";

// Each strip draws its mute rail on every render of its own: counting the
// rails' renders by track counts the strips' renders.
const rails = vi.hoisted(() => ({ renders: new Map<number, number>() }));
vi.mock("../track/MuteRail", () => ({
  MuteRail({ id }: { id: number }) {
    rails.renders.set(id, (rails.renders.get(id) ?? 0) + 1);
    return <button type="button" aria-label={`Mute ${id}`} />;
  },
}));
vi.mock("../footer/AppFooter", () => ({ AppFooter: () => <footer class="app-footer" /> }));

import { MixerWindow } from "./MixerWindow";

const track = (id: number, extra = {}) =>
  trackState(id, { frames: 480000, waveform: Array.from({ length: 256 }, (_, i) => ((i * (id + 3)) % 17) / 17), ...extra });
const answer = (playing: boolean, position: number, changed: Record<number, object> = {}) => ({
  ready: true,
  playing,
  sampleRate: 48000,
  frames: 480000,
  position,
  tracks: [0, 1, 2].map((id) => track(id, changed[id])),
});

let engine: ReturnType<typeof answer>;

beforeEach(() => {
  rails.renders.clear();
  engine = answer(false, 0);
});
// Every answer is decoded afresh, as the bridge decodes each reply: equal
// values, other objects.
const rig = useMixerRig(() => ({
  "main.MixerService.GetState": () => structuredClone(engine),
  "main.MixerService.GetLevels": () => ({ master: 0, clip: false, tracks: [] }),
  "main.MixerService.GetLoop": () => ({ start: null, end: null, looping: false }),
}));

const renders = () => [0, 1, 2].map((id) => rails.renders.get(id) ?? 0);

describe("strip renders per poll", () => {
  it.each([
    ["paused, nothing changed", false, 0, {}, [0, 0, 0]],
    ["playing, the position moved", true, 96000, {}, [0, 0, 0]],
    ["playing, one track's gain changed", true, 96000, { 1: { gain: 0.5 } }, [0, 1, 0]],
    ["paused, one track muted", false, 0, { 0: { muted: true } }, [1, 0, 0]],
    ["paused, one track's overview changed", false, 0, { 2: { waveform: [0.5] } }, [0, 0, 1]],
  ])("%s: only the strips whose track changed render", async (_, playing, position, changed, want) => {
    engine = answer(playing, 0);
    render(<MixerWindow />);
    await advance(300);
    await advance(300);
    const before = renders();
    engine = answer(playing, position, changed);
    // One poll (a period at either pace), then another with the same answer.
    await advance(250);
    await advance(250);
    expect(renders().map((n, i) => n - before[i])).toEqual(want);
  });

  it("renders no strip for the levels sent while playing", async () => {
    engine = answer(true, 0);
    render(<MixerWindow />);
    await advance(300);
    const before = renders();
    act(() =>
      rig.fake.emit("levels", {
        master: 0.5,
        clip: true,
        tracks: [0, 1, 2].map((id) => ({ id, level: 0.25 * id, solo: id === 1, pan: 0.5 })),
      }),
    );
    await advance(200);
    expect(renders()).toEqual(before);
  });
});
