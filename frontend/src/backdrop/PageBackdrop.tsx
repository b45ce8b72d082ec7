import "./backdrop.css";
import { useLayoutEffect, useRef } from "preact/hooks";
import { paintBackdrop } from "./backdropPicture";

/**
 * The page's backdrop behind everything, the size of the page: painted again
 * only when the page's size changes (a load adds strips, the window resizes).
 */
export function PageBackdrop() {
  const canvas = useRef<HTMLCanvasElement>(null);
  useLayoutEffect(() => {
    const element = canvas.current;
    const page = document.documentElement;
    if (!element) return;
    const paint = () => {
      const ratio = window.devicePixelRatio || 1;
      const width = page.offsetWidth;
      const height = page.offsetHeight;
      element.style.width = `${width}px`;
      element.style.height = `${height}px`;
      element.width = Math.round(width * ratio);
      element.height = Math.round(height * ratio);
      const context = element.getContext("2d", { alpha: false });
      if (context) paintBackdrop(context, element.width, element.height);
    };
    paint();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(paint);
    observer.observe(page);
    return () => observer.disconnect();
  }, []);
  return <canvas ref={canvas} class="page-backdrop" aria-hidden="true" />;
}
