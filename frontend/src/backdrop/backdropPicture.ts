/**
 * The page's backdrop: a dark vertical gradient with a blue glow from the top
 * left corner and a pink one from the top right, as a background of the whole
 * page (its farthest corner is the glows' full reach). Painted once on a
 * canvas behind the page rather than as the page's CSS background: while a
 * song plays, each rendering update repaints one box around everything that
 * moved, most of the window's middle, and WebKit's software path computes a
 * CSS gradient again for every pixel of it, where a canvas is copied.
 */

/** The vertical gradient: [position from the top, colour]. */
export const BACKDROP_STOPS: readonly (readonly [number, string])[] = [
  [0, "#0d1117"],
  [0.48, "#111827"],
  [1, "#0b1220"],
];

interface Glow {
  /** The corner it shines from. */
  corner: "left" | "right";
  rgb: readonly [number, number, number];
  alpha: number;
  /** How far it fades out, as a share of the distance to the page's farthest corner. */
  reach: number;
}

/** The glows, the lower one first. */
export const GLOWS: readonly Glow[] = [
  { corner: "right", rgb: [244, 114, 182], alpha: 0.14, reach: 0.22 },
  { corner: "left", rgb: [56, 189, 248], alpha: 0.16, reach: 0.3 },
];

export type BackdropContext = Pick<
  CanvasRenderingContext2D,
  "createLinearGradient" | "createRadialGradient" | "fillRect" | "fillStyle"
>;

/** Paints the backdrop over a canvas `width` × `height` device pixels. */
export function paintBackdrop(context: BackdropContext, width: number, height: number) {
  if (!(width > 0 && height > 0)) return;
  const base = context.createLinearGradient(0, 0, 0, height);
  for (const [at, colour] of BACKDROP_STOPS) base.addColorStop(at, colour);
  context.fillStyle = base;
  context.fillRect(0, 0, width, height);
  const farthest = Math.hypot(width, height);
  for (const glow of GLOWS) {
    const x = glow.corner === "left" ? 0 : width;
    const radius = glow.reach * farthest;
    const light = context.createRadialGradient(x, 0, 0, x, 0, radius);
    const [r, g, b] = glow.rgb;
    light.addColorStop(0, `rgba(${r}, ${g}, ${b}, ${glow.alpha})`);
    // Fading to the same colour unlit, as a CSS gradient to transparent does: a
    // canvas blends its stops without premultiplying, and would darken on the way.
    light.addColorStop(1, `rgba(${r}, ${g}, ${b}, 0)`);
    context.fillStyle = light;
    // Only the glow's reach: beyond it the gradient adds nothing.
    context.fillRect(Math.max(0, x - radius), 0, Math.min(width, x + radius) - Math.max(0, x - radius), Math.min(height, radius));
  }
}
