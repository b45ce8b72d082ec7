/**
 * A rejection as the page shows it: converted to text the way script turns
 * any value into text, so an Error reads "Error: <message>".
 */
export function errorText(reason: unknown): string {
  try {
    return String(reason);
  } catch {
    // A value whose conversion throws (an object without a prototype, say)
    // still has to reach the error line as something readable.
    return Object.prototype.toString.call(reason);
  }
}
