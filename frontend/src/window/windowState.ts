// Pure rules of the mixer window: what the status box says, which transport
// buttons show, where a seek lands and how a fresh state answer is folded into
// the one on screen.

import type { MixerState, Track } from "../client/mixer";

export function statusText(state: MixerState): string {
  if (state.sampleRate !== 0) {
    return `${state.sampleRate} Hz • ${state.tracks.length} stems`;
  }
  return "No stems loaded";
}

export function atStart(state: MixerState): boolean {
  return state.position <= 0;
}

/** The stop button of the idle transport: only when there is a place to stop from. */
export function showIdleStop(state: MixerState): boolean {
  return !state.playing && state.ready && !atStart(state);
}

export function progressOf(state: MixerState): number {
  return state.frames > 0 ? state.position / state.frames : 0;
}

/**
 * The frame a seek at `fraction` of the track asks for, rounded to the
 * nearest frame with halves going up; null when there is nothing to seek in.
 */
export function seekFrame(fraction: number, frames: number): number | null {
  if (!(frames > 0)) return null;
  return Math.floor(fraction * frames + 0.5);
}

/**
 * Frozen waveforms already found equal, each with the one it equals. Every
 * method's answers are decoded apart, so a poll's waveforms are other arrays
 * than those of the answer on screen (a Play, a Seek) though they hold the
 * same values; while playing, that comparison would walk every track's 256
 * values twenty times a second. Frozen arrays never change, so once equal
 * they stay equal.
 */
const equalFrozenWaveforms = new WeakMap<readonly unknown[], readonly unknown[]>();

function sameWaveform(a: readonly unknown[], b: readonly unknown[]): boolean {
  if (a === b || equalFrozenWaveforms.get(a) === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  if (Object.isFrozen(a) && Object.isFrozen(b)) equalFrozenWaveforms.set(a, b);
  return true;
}

function sameTrack(a: Track, b: Track): boolean {
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  for (const k of keys) {
    if (!(k in b)) return false;
    if (k === "waveform") {
      if (!sameWaveform(a.waveform, b.waveform)) return false;
    } else if (!Object.is(a[k], b[k])) {
      return false;
    }
  }
  return true;
}

/**
 * The state to show after an answer: `next`, but with every track that did
 * not change kept as the very object already on screen (and the whole list
 * kept when nothing in it changed). A poll while playing carries every
 * track's full waveform; keeping the objects lets the strips see by identity
 * that only the position moved.
 */
export function reconcileState(prev: MixerState, next: MixerState): MixerState {
  const byId = new Map<unknown, Track>();
  for (const t of prev.tracks) byId.set(t.id, t);
  let allKept = prev.tracks.length === next.tracks.length;
  const tracks = next.tracks.map((t, i) => {
    const old = byId.get(t.id);
    if (old && sameTrack(old, t)) {
      if (prev.tracks[i] !== old) allKept = false;
      return old;
    }
    allKept = false;
    return t;
  });
  const merged: MixerState = { ...next, tracks: allKept ? prev.tracks : tracks };
  if (
    merged.tracks === prev.tracks &&
    merged.ready === prev.ready &&
    merged.playing === prev.playing &&
    merged.sampleRate === prev.sampleRate &&
    merged.frames === prev.frames &&
    merged.position === prev.position
  ) {
    return prev;
  }
  return merged;
}

/**
 * Whether `next` (as reconciled against `prev`) differs from it only in the
 * position while both play. Nothing in the window but the waveforms shows
 * the position during play, and they follow it on their own, so such an
 * answer need not redraw the window.
 */
export function onlyPositionMoved(prev: MixerState, next: MixerState): boolean {
  return (
    prev.playing &&
    next.playing &&
    next.tracks === prev.tracks &&
    next.ready === prev.ready &&
    next.sampleRate === prev.sampleRate &&
    next.frames === prev.frames
  );
}

/** Merges display-only fields into one track, leaving the others untouched. */
export function patchTrack(state: MixerState, id: number, fields: Partial<Track>): MixerState {
  let changed = false;
  const tracks = state.tracks.map((t) => {
    if (t.id !== id) return t;
    changed = true;
    return { ...t, ...fields };
  });
  return changed ? { ...state, tracks } : state;
}

/**
 * Whether a load's answer brought a new session rather than the unchanged
 * state of a cancelled dialog. The answer does not say so itself; a new
 * session shows either in its tracks (other files, or gains and mutes back
 * at their defaults) or in a transport sent back to a halt at frame 0. A
 * reload of the very same files while stopped at 0 with untouched gains and
 * mutes cannot be told from a cancel and counts as one.
 */
export function isNewSession(prev: MixerState, next: MixerState): boolean {
  if (next.tracks !== prev.tracks) return true;
  return next.tracks.length > 0 && next.position === 0 && !next.playing && (prev.position > 0 || prev.playing);
}

/**
 * Whether a load's answer that is not plainly a new session may still be one:
 * the very same files loaded again look exactly like a cancelled dialog when
 * the transport stood at 0 and no gain or mute was touched. The engine then
 * may have started every track flat while the strips still show their
 * equalisers, so the strips send those again.
 */
export function mayBeReload(prev: MixerState, next: MixerState): boolean {
  return (
    !isNewSession(prev, next) &&
    next.tracks.length > 0 &&
    next.position === 0 &&
    !next.playing &&
    next.tracks.every((t) => t.gain === 1 && t.muted === false)
  );
}

/**
 * The frame `seconds` away from `from` (back when negative), held within the
 * song; null when there is nothing to seek in.
 */
export function stepFrame(from: number, seconds: number, frames: number, sampleRate: number): number | null {
  if (!(frames > 0) || !(sampleRate > 0)) return null;
  return Math.min(frames, Math.max(0, Math.round(from + seconds * sampleRate)));
}
