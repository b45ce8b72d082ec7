import { describe, expect, it } from "vitest";
import { clockText, loopBoundsText, positionOfLength, readoutText, shortClockText } from "./timeText";

describe("clock texts", () => {
  it.each([
    // frames, rate, m:ss.t, m:ss
    [0, 48000, "0:00.0", "0:00"],
    [4799, 48000, "0:00.0", "0:00"], // a frame short of a tenth
    [4800, 48000, "0:00.1", "0:00"], // exactly on a tenth
    [83.45 * 48000, 48000, "1:23.4", "1:23"],
    [225 * 48000, 48000, "3:45.0", "3:45"],
    [59.99 * 44100, 44100, "0:59.9", "0:59"], // never rounded up into the next minute
    [3600 * 48000, 48000, "60:00.0", "60:00"],
    [0.3 * 44100, 44100, "0:00.3", "0:00"],
    [1000, 0, "0:00.0", "0:00"], // no rate: nothing loaded
    [-5, 48000, "0:00.0", "0:00"],
    [Number.NaN, 48000, "0:00.0", "0:00"],
  ])("%d frames at %d Hz read %s and %s", (frames, rate, long, short) => {
    expect(clockText(frames, rate)).toBe(long);
    expect(shortClockText(frames, rate)).toBe(short);
  });

  it.each([
    [83.45 * 48000, 225 * 48000, 48000, "1:23.4 / 3:45.0", "1:23 of 3:45"],
    [0, 0, 0, "0:00.0 / 0:00.0", "0:00 of 0:00"], // nothing loaded
    [10 * 48000, 3 * 48000, 48000, "0:03.0 / 0:03.0", "0:03 of 0:03"], // past the end reads as the end
  ])("position %d of %d frames at %d Hz", (position, frames, rate, readout, words) => {
    expect(readoutText(position, frames, rate)).toBe(readout);
    expect(positionOfLength(position, frames, rate)).toBe(words);
  });
});

describe("the loop's ends", () => {
  it.each([
    // start, end, rate, text
    [null, null, 48000, ""],
    [10 * 48000, null, 48000, "Loop from 0:10.0"],
    [10 * 48000, 30 * 48000, 48000, "Loop 0:10.0 – 0:30.0"],
    [0, 4800, 48000, "Loop 0:00.0 – 0:00.1"], // from the song's start, the shortest loop
    [83.45 * 44100, 225 * 44100, 44100, "Loop 1:23.4 – 3:45.0"],
    [10 * 48000, 30 * 48000, 0, ""], // no rate: nothing loaded to time it by
  ])("start %s, end %s at %d Hz reads %j", (start, end, rate, text) => {
    expect(loopBoundsText(start === null ? null : { start, end }, rate)).toBe(text);
  });
});
