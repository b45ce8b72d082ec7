/**
 * The fraction of the track under a press at clientX on the waveform's box,
 * held to 0..1; null when the box has no width (nothing sensible to seek to).
 */
export function seekFraction(clientX: number, box: { left: number; width: number }): number | null {
  if (!(box.width > 0)) return null;
  const fraction = (clientX - box.left) / box.width;
  return Math.min(1, Math.max(0, fraction));
}
