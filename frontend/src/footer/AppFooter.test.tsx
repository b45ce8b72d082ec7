import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, installFakeBridge } from "../test/fakeBridge";
import type { AppFooter as AppFooterType } from "./AppFooter";

type Library = typeof import("@testing-library/preact");
let AppFooter: typeof AppFooterType;
let act: Library["act"], cleanup: Library["cleanup"], fireEvent: Library["fireEvent"], render: Library["render"];
let fake: ReturnType<typeof installFakeBridge>;

beforeEach(async () => {
  // A fresh page per test, since the version is cached per page load; the
  // testing library comes fresh too, so both share one Preact.
  vi.resetModules();
  ({ act, cleanup, fireEvent, render } = await import("@testing-library/preact"));
  ({ AppFooter } = await import("./AppFooter"));
  fake = installFakeBridge({
    "mendrel.UpdateService.CurrentVersion": () => "0.0.5",
    "mendrel.UpdateService.UpdateState": () => ({ status: "idle", version: "", error: "", restartRequired: false }),
  });
});
afterEach(() => {
  cleanup();
  delete window.corvane;
});

const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });

// The footer's items, left to right, as "class: text".
const items = () =>
  [...document.querySelectorAll(".app-footer > *")].map((e) => `${e.className}: ${e.textContent}`);

async function show(state?: unknown) {
  if (state !== undefined) fake.handlers["mendrel.UpdateService.UpdateState"] = () => state;
  render(<AppFooter />);
  await flush();
}

describe("what the footer shows", () => {
  const v = "app-footer-version: v0.0.5";
  const restart = "app-restart: Restart to apply update";
  it.each([
    ["idle", { status: "idle" }, [v]],
    ["available", { status: "available", version: "1.3.0" }, ["app-footer-note: Update 1.3.0 available", v]],
    ["available, version with blanks", { status: "available", version: " 1.3.0 " }, ["app-footer-note: Update 1.3.0 available", v]],
    ["available without a version", { status: "available", version: "" }, [v]],
    ["updating", { status: "updating", version: "1.3.0" }, ["app-footer-note: Applying update 1.3.0...", v]],
    ["updating without a version", { status: "updating", version: "" }, ["app-footer-note: Applying update...", v]],
    ["updated", { status: "updated", version: "1.3.0", restartRequired: true }, [restart, v]],
    ["updated without the flag", { status: "updated", version: "1.3.0" }, [restart, v]],
    ["restart required by flag alone", { status: "available", version: "1.3.0", restartRequired: true }, [restart, v]],
    ["failed", { status: "failed", version: "1.3.0", error: "checksum mismatch" }, ["app-footer-note: Update 1.3.0 available", "app-footer-error: checksum mismatch", v]],
    ["failed without a text", { status: "failed", version: "", error: "" }, ["app-footer-error: Automatic update failed", v]],
    ["something that is no status", "nonsense", [v]],
  ])("%s", async (_, state, expected) => {
    await show(state);
    expect(items()).toEqual(expected);
  });

  it("the footer itself and the restart button's tooltip", async () => {
    await show({ status: "updated", restartRequired: true });
    expect(document.querySelector(".app-footer")?.tagName).toBe("FOOTER");
    const b = document.querySelector<HTMLButtonElement>(".app-restart")!;
    expect([b.title, b.disabled, b.type]).toEqual(["Restart application to finish update", false, "button"]);
  });
});

describe("start", () => {
  it("shows dev until the version arrives, then the version", async () => {
    const version = deferred();
    fake.handlers["mendrel.UpdateService.CurrentVersion"] = () => version.promise;
    await show();
    expect(items()).toEqual(["app-footer-version: vdev"]);
    version.resolve(" 1.2.0 ");
    await flush();
    expect(items()).toEqual(["app-footer-version: v1.2.0"]);
  });

  it.each([
    ["empty", () => ""],
    ["blank", () => "   "],
    [
      "failed",
      () => {
        throw new Error("x");
      },
    ],
  ])("a version answer that is %s shows vdev", async (_, answer) => {
    fake.handlers["mendrel.UpdateService.CurrentVersion"] = answer;
    await show();
    expect(items()).toEqual(["app-footer-version: vdev"]);
  });

  it("a failed status request leaves the version alone until an event comes", async () => {
    fake.handlers["mendrel.UpdateService.UpdateState"] = () => Promise.reject(new Error("down"));
    await show();
    expect(items()).toEqual(["app-footer-version: v0.0.5"]);
    act(() => fake.emit("update-state", { status: "available", version: "2.0.0" }));
    expect(items()).toEqual(["app-footer-note: Update 2.0.0 available", "app-footer-version: v0.0.5"]);
  });

  it("subscribes before asking, and the answer replaces an earlier event", async () => {
    const answer = deferred();
    fake.handlers["mendrel.UpdateService.UpdateState"] = () => answer.promise;
    await show();
    expect(fake.on).toHaveBeenCalledWith("update-state", expect.any(Function));
    const subscribedAt = fake.on.mock.invocationCallOrder[0];
    const askedAt = fake.call.mock.invocationCallOrder[fake.call.mock.calls.findIndex(([n]) => n.endsWith("UpdateState"))];
    expect(subscribedAt).toBeLessThan(askedAt);
    act(() => fake.emit("update-state", { status: "updating", version: "2.0.0" }));
    expect(items()[0]).toBe("app-footer-note: Applying update 2.0.0...");
    answer.resolve({ status: "updated", version: "2.0.0", restartRequired: true });
    await flush();
    expect(items()[0]).toBe("app-restart: Restart to apply update");
  });

  it("ends the subscription when the footer goes away", async () => {
    await show();
    expect(fake.listenerCount("update-state")).toBe(1);
    // Preact runs the cleanups of unmounted effects after the next paint.
    act(() => cleanup());
    expect(fake.listenerCount("update-state")).toBe(0);
  });
});

describe("restart", () => {
  const updated = { status: "updated", version: "1.3.0", restartRequired: true };
  const restartCalls = () => fake.call.mock.calls.filter(([n]) => n === "mendrel.UpdateService.Restart");

  it("pressed twice quickly sends one restart and keeps its restarting form", async () => {
    fake.handlers["mendrel.UpdateService.Restart"] = () => new Promise(() => {}); // the program ends instead
    await show(updated);
    const b = document.querySelector<HTMLButtonElement>(".app-restart")!;
    fireEvent.click(b);
    fireEvent.click(b);
    await flush();
    expect(restartCalls()).toHaveLength(1);
    expect([b.className, b.textContent, b.title, b.disabled]).toEqual([
      "app-restart is-pending",
      "Restarting...",
      "Restarting to apply update...",
      true,
    ]);
  });

  it.each([
    ["an error", () => Promise.reject(new Error("rename failed: permission denied")), "rename failed: permission denied"],
    ["no error object", () => Promise.reject("nope"), "Failed to restart application"],
  ])("a failure with %s shows its text and enables the button again", async (_, answer, text) => {
    fake.handlers["mendrel.UpdateService.Restart"] = answer;
    await show(updated);
    fireEvent.click(document.querySelector(".app-restart")!);
    await flush();
    expect(items()).toEqual(["app-restart: Restart to apply update", `app-footer-error: ${text}`, "app-footer-version: v0.0.5"]);
    expect(document.querySelector<HTMLButtonElement>(".app-restart")!.disabled).toBe(false);
    // It stays over a later failed status, until the next attempt.
    act(() => fake.emit("update-state", { status: "failed", version: "1.3.0", error: "other", restartRequired: true }));
    expect(document.querySelector(".app-footer-error")?.textContent).toBe(text);
    fake.handlers["mendrel.UpdateService.Restart"] = () => new Promise(() => {});
    fireEvent.click(document.querySelector(".app-restart")!);
    await flush();
    expect(document.querySelector(".app-footer-error")?.textContent).toBe("other");
    expect(restartCalls()).toHaveLength(2);
  });

  it("an answer without error changes nothing", async () => {
    fake.handlers["mendrel.UpdateService.Restart"] = () => null;
    await show(updated);
    fireEvent.click(document.querySelector(".app-restart")!);
    await flush();
    expect(document.querySelector(".app-restart")?.textContent).toBe("Restarting...");
  });
});
