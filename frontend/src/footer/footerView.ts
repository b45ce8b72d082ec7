import type { PlainUpdateStatus } from "../client/update";

/** What the footer shows, derived from the status and the restart request. */
export interface FooterView {
  note: string | null;
  showRestart: boolean;
  error: string | null;
}

export function footerView(status: PlainUpdateStatus, restartError: string | null): FooterView {
  const available = status.version.trim() || null;
  const inProgress = status.status === "updating";
  const restartRequired = status.restartRequired === true || status.status === "updated";
  let note: string | null = null;
  if (inProgress) {
    note = `Applying update${available ? ` ${available}` : ""}...`;
  } else if (!restartRequired && available) {
    note = `Update ${available} available`;
  }
  let error: string | null = restartError;
  if (error === null && status.status === "failed") error = status.error || "Automatic update failed";
  return { note, showRestart: restartRequired, error };
}

/** The text a failed restart leaves in the footer: the bare message, no error name. */
export function restartErrorText(reason: unknown): string {
  if (reason instanceof Error && reason.message) return reason.message;
  return "Failed to restart application";
}
