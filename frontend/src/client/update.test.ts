import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, installFakeBridge } from "../test/fakeBridge";

// The version cache lives for one page load; every test gets a fresh module.
let update: typeof import("./update");
beforeEach(async () => {
  vi.resetModules();
  update = await import("./update");
});
afterEach(() => {
  delete window.corvane;
});

describe("wrappers", () => {
  it.each([
    ["CurrentVersion", () => update.CurrentVersion(), "1.0.0", "1.0.0"],
    ["UpdateState", () => update.UpdateState(), { status: "idle" }, { status: "idle", version: "", error: "", restartRequired: false }],
    ["Restart", () => update.Restart(), null, undefined],
  ] as [string, () => Promise<unknown>, unknown, unknown][])(
    "%s calls mendrel.UpdateService.%s without arguments",
    async (name, run, raw, result) => {
      const fake = installFakeBridge({ [`mendrel.UpdateService.${name}`]: () => raw });
      const got = await run();
      expect(fake.call).toHaveBeenCalledWith(`mendrel.UpdateService.${name}`, []);
      expect(got instanceof update.UpdateStatus ? { ...got } : got).toEqual(result);
    },
  );

  it("UpdateState hands back an UpdateStatus", async () => {
    installFakeBridge({ "mendrel.UpdateService.UpdateState": () => '{"status":"available","version":"2.0.0"}' });
    const got = await update.UpdateState();
    expect(got).toBeInstanceOf(update.UpdateStatus);
    expect(got.version).toBe("2.0.0");
  });

  it.each([["CurrentVersion"], ["UpdateState"], ["Restart"]] as const)("%s passes a rejection through", async (name) => {
    const err = new Error("mendrel is not configured");
    installFakeBridge({
      [`mendrel.UpdateService.${name}`]: () => {
        throw err;
      },
    });
    await expect(update[name]()).rejects.toBe(err);
  });

  it("delivers update-state events until the subscription ends", () => {
    const fake = installFakeBridge();
    const seen: unknown[] = [];
    const off = update.onUpdateState((d) => seen.push(d));
    fake.emit("update-state", { status: "available" });
    off();
    fake.emit("update-state", { status: "updating" });
    expect(seen).toEqual([{ status: "available" }]);
  });
});

describe("UpdateStatus", () => {
  const defaults = { status: "", version: "", error: "", restartRequired: false };
  it.each([
    ["JSON text with only a status", '{"status":"updated"}', { ...defaults, status: "updated" }],
    ["an object", { status: "failed", error: "boom" }, { ...defaults, status: "failed", error: "boom" }],
    ["nothing", undefined, defaults],
    ["keys copied as they came", { restartRequired: "yes", extra: 1 }, { ...defaults, restartRequired: "yes", extra: 1 }],
  ])("createFrom %s", (_, source, expected) => {
    const s = update.UpdateStatus.createFrom(source);
    expect(s).toBeInstanceOf(update.UpdateStatus);
    expect({ ...s }).toEqual(expected);
  });
});

describe("normalizeUpdateStatus", () => {
  const defaults = { status: "", version: "", error: "", restartRequired: false };
  it.each([
    ["absent", undefined, defaults],
    ["a text", "updated", defaults],
    ["a number", 4, defaults],
    ["restartRequired as text", { status: "updated", restartRequired: "true" }, { ...defaults, status: "updated" }],
    ["restartRequired true", { restartRequired: true }, { ...defaults, restartRequired: true }],
    ["mistyped texts", { status: 1, version: null, error: {} }, defaults],
    [
      "a full status",
      { status: "available", version: " 1.2.0 ", error: "", restartRequired: false, extra: 1 },
      { ...defaults, status: "available", version: " 1.2.0 " },
    ],
  ])("of %s", (_, value, expected) => {
    expect(update.normalizeUpdateStatus(value)).toEqual(expected);
  });

  it("hands out a fresh copy of the defaults each time", () => {
    const a = update.normalizeUpdateStatus(null);
    a.status = "changed";
    expect(update.normalizeUpdateStatus(null).status).toBe("");
  });
});

describe("getAppVersion", () => {
  it.each([
    ["blanks around it", () => " 1.2.0 ", "1.2.0"],
    ["an empty answer", () => "", "dev"],
    ["white space only", () => " \t ", "dev"],
    ["no answer", () => null, "dev"],
    [
      "a failed call",
      () => {
        throw new Error("no service");
      },
      "dev",
    ],
  ])("with %s gives %s", async (_, answer, expected) => {
    installFakeBridge({ "mendrel.UpdateService.CurrentVersion": answer });
    expect(await update.getAppVersion()).toBe(expected);
  });

  it("shares one request between early callers and asks only once per page", async () => {
    const answer = deferred();
    const fake = installFakeBridge({ "mendrel.UpdateService.CurrentVersion": () => answer.promise });
    const first = update.getAppVersion();
    const second = update.getAppVersion();
    expect(fake.call).toHaveBeenCalledTimes(1);
    answer.resolve("0.0.5");
    expect(await Promise.all([first, second])).toEqual(["0.0.5", "0.0.5"]);
    expect(await update.getAppVersion()).toBe("0.0.5");
    expect(update.cachedAppVersion()).toBe("0.0.5");
    expect(fake.call).toHaveBeenCalledTimes(1);
  });

  it("does not ask again after a failure", async () => {
    const fake = installFakeBridge();
    expect(await update.getAppVersion()).toBe("dev");
    expect(await update.getAppVersion()).toBe("dev");
    expect(fake.call).toHaveBeenCalledTimes(1);
  });
});
