// How the strip and the dialog write their values.

export function formatFrequency(hz: number): string {
  return hz < 1000 ? `${Math.round(hz)} Hz` : `${(hz / 1000).toFixed(1)} kHz`;
}

export function formatGainDB(db: number): string {
  return `${db.toFixed(1)} dB`;
}

export function formatQ(q: number): string {
  return q.toFixed(2);
}

/** The strip's linear gain factor, e.g. "1.00x". */
export function formatGainFactor(gain: number): string {
  return `${gain.toFixed(2)}x`;
}

/** A pan position: "C" in the centre, else the side and its share, "L 50", "R 100". */
export function formatPan(pan: number): string {
  const share = Math.round(Math.abs(pan) * 100);
  if (share === 0) return "C";
  return `${pan < 0 ? "L" : "R"} ${share}`;
}
