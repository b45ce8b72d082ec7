/**
 * A text that the style shows in capitals. WebKit hands text set in capitals
 * by the style to assistive technology as drawn ("RESET", which a screen
 * reader may spell out), so the capitals on screen are drawn from a copy that
 * assistive technology skips, and the text as written stays in the page for
 * it to read, out of sight.
 */
export function ShownInCapitals({ text }: { text: string }) {
  return (
    <span class="capitals" data-capitals={text}>
      <span class="capitals-written">{text}</span>
    </span>
  );
}
