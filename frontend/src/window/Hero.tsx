import { memo } from "../track/memo";
import { ShownInCapitals } from "../ShownInCapitals";

/** Unchanging, so the polls that redraw the window skip it. */
export const Hero = memo(function Hero() {
  return (
    <header class="hero">
      <div class="hero-copy">
        <p class="eyebrow">
          <ShownInCapitals text="Corvane" />
        </p>
        <h1>Stem-first workflow</h1>
      </div>
      <div class="hero-logo-wrap">
        <img class="hero-logo" src="/logo.png" alt="Corvane logo" />
      </div>
    </header>
  );
});
