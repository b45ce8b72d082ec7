// Thin client of the native mixer service: one wrapper per method, each
// addressed as "main.MixerService.<Method>", and the normalisation of every
// mixer state that comes back. Rejections reach the caller unchanged.

import { call, on } from "./bridge";

export interface Track {
  id: number;
  name: string;
  path: string;
  muted: boolean;
  gain: number;
  frames: number;
  waveform: number[];
  [key: string]: unknown;
}

export interface MixerState {
  ready: boolean;
  playing: boolean;
  sampleRate: number;
  frames: number;
  position: number;
  tracks: Track[];
}

export const initialMixerState: MixerState = Object.freeze({
  ready: false,
  playing: false,
  sampleRate: 0,
  frames: 0,
  position: 0,
  tracks: [] as Track[],
}) as MixerState;

function toNumber(value: unknown): number {
  if (value === undefined || value === null) return 0;
  const n = Number(value);
  // A mistyped field takes the default rather than poisoning the view with NaN.
  return Number.isFinite(n) ? n : 0;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

/** The page form of a mixer state; accepts anything and never throws. */
export function normalizeMixerState(value: unknown): MixerState {
  const v: Record<string, unknown> = isRecord(value) ? value : {};
  const tracks = Array.isArray(v.tracks)
    ? v.tracks.map((entry) => {
        const t = { ...(isRecord(entry) ? entry : {}) } as Track;
        if (!Array.isArray(t.waveform)) t.waveform = [];
        return t;
      })
    : [];
  return {
    ready: Boolean(v.ready),
    playing: Boolean(v.playing),
    sampleRate: toNumber(v.sampleRate),
    frames: toNumber(v.frames),
    position: toNumber(v.position),
    tracks,
  };
}

const service = "main.MixerService.";

async function state(method: string, args: unknown[] = []): Promise<MixerState> {
  return normalizeMixerState(await call(service + method, args));
}

export const GetState = () => state("GetState");
export const LoadStems = () => state("LoadStems");
export const Play = () => state("Play");
export const Pause = () => state("Pause");
export const Stop = () => state("Stop");
export const Seek = (frame: number) => state("Seek", [frame]);
/** The saved file's path, or "" when the user cancelled the dialog. */
export const ExportMix = () => call(service + "ExportMix", []);
export const SetTrackMute = (id: number, muted: boolean) => state("SetTrackMute", [id, muted]);
export const SetTrackGain = (id: number, gain: number) => state("SetTrackGain", [id, gain]);
export const SetLowShelf = (id: number, freq: number, gainDB: number, q: number) =>
  state("SetLowShelf", [id, freq, gainDB, q]);
export const SetMidPeak = (id: number, freq: number, gainDB: number, q: number) =>
  state("SetMidPeak", [id, freq, gainDB, q]);
export const SetHighShelf = (id: number, freq: number, gainDB: number, q: number) =>
  state("SetHighShelf", [id, freq, gainDB, q]);

/** Stems loaded from outside the page: dropped on the window or named on the command line. */
export type OpenedStems = { state: MixerState } | { error: Error };

/**
 * Subscribes to the loads of stems dropped on the window or named on the
 * program's command line (the native event "stems-opened"): the handler gets
 * the normalised state after the load, or the load's failure as an Error
 * carrying the native text, as a failed Load Stems call rejects with one, so
 * that the window shows a failure alike whichever way the stems came.
 */
export function onStemsOpened(handler: (opened: OpenedStems) => void): () => void {
  return on("stems-opened", (payload) => {
    const value = (payload ?? {}) as { state?: unknown; error?: unknown };
    if (value.error !== undefined) handler({ error: new Error(String(value.error)) });
    else handler({ state: normalizeMixerState(value.state) });
  });
}

/** One track's meter reading, with its solo and pan as the engine applies them. */
export interface TrackLevel {
  id: number;
  /** Peak magnitude since the last reading, in full-scale units (1 is 0 dBFS). */
  level: number;
  solo: boolean;
  pan: number;
}

export interface MixLevels {
  /** Peak magnitude after the master stage, in full-scale units. */
  master: number;
  /** The master stage's knee or limit changed a sample; lit until ResetClip. */
  clip: boolean;
  tracks: TrackLevel[];
}

export const silentLevels: MixLevels = Object.freeze({ master: 0, clip: false, tracks: [] as TrackLevel[] }) as MixLevels;

function toLevel(value: unknown): number {
  const n = toNumber(value);
  return n > 0 ? n : 0;
}

/** The page form of the levels; accepts anything and never throws. */
export function normalizeLevels(value: unknown): MixLevels {
  const v: Record<string, unknown> = isRecord(value) ? value : {};
  const tracks = Array.isArray(v.tracks)
    ? v.tracks.filter(isRecord).map((t) => ({
        id: toNumber(t.id),
        level: toLevel(t.level),
        solo: Boolean(t.solo),
        pan: Math.min(1, Math.max(-1, toNumber(t.pan))),
      }))
    : [];
  return { master: toLevel(v.master), clip: Boolean(v.clip), tracks };
}

async function levels(method: string, args: unknown[] = []): Promise<MixLevels> {
  return normalizeLevels(await call(service + method, args));
}

export const GetLevels = () => levels("GetLevels");

/**
 * Subscribes to the levels the mixer service sends while playing (the native
 * event "levels", in GetLevels' form): a reading comes only when a meter, the
 * clip light, a solo or a pan would show something new, at most ten times a
 * second, its peaks on the meters' steps.
 */
export function onLevels(handler: (levels: MixLevels) => void): () => void {
  return on("levels", (payload) => handler(normalizeLevels(payload)));
}
export const ResetClip = () => levels("ResetClip");
export const SetTrackSolo = (id: number, solo: boolean) => levels("SetTrackSolo", [id, solo]);
export const SetTrackPan = (id: number, pan: number) => levels("SetTrackPan", [id, pan]);
