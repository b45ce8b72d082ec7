// Client of the self-updater's service. Its methods are addressed as
// "mendrel.UpdateService.<Method>" (CurrentVersion, UpdateState, Restart),
// beside the mixer's "main.MixerService.<Method>"; its status changes arrive
// as the "update-state" event. Rejections reach the caller unchanged.

import { call, on } from "./bridge";

const service = "mendrel.UpdateService.";
export const updateStateEvent = "update-state";

/** The updater's status record as the service sends it. */
export class UpdateStatus {
  status = "";
  version = "";
  error = "";
  restartRequired = false;
  [key: string]: unknown;

  /** Defaults first, then every key of the source as it came. */
  constructor(source: unknown = {}) {
    if (typeof source === "object" && source !== null) Object.assign(this, source);
  }

  /** Builds a status from an object or from the JSON text of one. */
  static createFrom(source: unknown = {}): UpdateStatus {
    return new UpdateStatus(typeof source === "string" ? JSON.parse(source) : source);
  }
}

/** The plain four-key status the footer works with; accepts anything. */
export interface PlainUpdateStatus {
  status: string;
  version: string;
  error: string;
  restartRequired: boolean;
}

const text = (value: unknown) => (typeof value === "string" ? value : "");

export function normalizeUpdateStatus(value: unknown): PlainUpdateStatus {
  if (typeof value !== "object" || value === null) {
    return { status: "", version: "", error: "", restartRequired: false };
  }
  const v = value as Record<string, unknown>;
  return {
    status: text(v.status),
    version: text(v.version),
    error: text(v.error),
    restartRequired: v.restartRequired === true,
  };
}

export async function CurrentVersion(): Promise<string> {
  const v = await call(service + "CurrentVersion", []);
  return v === undefined || v === null ? "" : String(v);
}

export async function UpdateState(): Promise<UpdateStatus> {
  return UpdateStatus.createFrom(await call(service + "UpdateState", []));
}

/** Succeeds only in the sense that no error came back: a restart that works ends the page. */
export async function Restart(): Promise<void> {
  await call(service + "Restart", []);
}

/** Subscribes to status changes; the result ends the subscription. */
export function onUpdateState(handler: (data: unknown) => void): () => void {
  return on(updateStateEvent, handler);
}

// The program's version never changes while the page lives: ask once, and
// let callers that come while the question is out share its answer.
let appVersion: string | undefined;
let appVersionRequest: Promise<string> | undefined;

export function cachedAppVersion(): string | undefined {
  return appVersion;
}

/** The program version for display: never fails, "dev" when unknown. */
export function getAppVersion(): Promise<string> {
  if (appVersion !== undefined) return Promise.resolve(appVersion);
  if (appVersionRequest) return appVersionRequest;
  appVersionRequest = CurrentVersion()
    .then(
      (v) => v.trim() || "dev",
      () => "dev",
    )
    .then((v) => {
      appVersion = v;
      appVersionRequest = undefined;
      return v;
    });
  return appVersionRequest;
}
