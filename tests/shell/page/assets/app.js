// Proves that a module script loads from the page's own origin and sees the bridge.
window.moduleRan = typeof window.corvane === "object";
