// The script the shell injects, run as the shell runs it: its text with the markers
// replaced, evaluated in a window whose message handler answers as the shell does.
import source from "./injectedBridge.js?raw";

interface Bridge {
  call(name: string, args?: unknown[]): Promise<unknown>;
  on(name: string, handler: (payload: unknown) => void): () => void;
}

/**
 * A fresh window-like global with the script installed; `answer` replies to
 * each message, at once or when its promise settles.
 */
function install(answer: (message: unknown[]) => string | Promise<string>) {
  const sent: unknown[][] = [];
  const target: Record<string, unknown> = {
    webkit: {
      messageHandlers: {
        corvane: {
          postMessage(message: string) {
            const parsed = JSON.parse(message) as unknown[];
            sent.push(parsed);
            return Promise.resolve(answer(parsed));
          },
        },
      },
    },
  };
  const script = source.replaceAll("@TOKEN@", "secret").replaceAll("@HANDLER@", "corvane");
  new Function("window", "setTimeout", script)(target, setTimeout);
  return {
    bridge: target.corvane as Bridge,
    dispatch: target.__corvaneEvent as (name: string, payload: unknown) => void,
    sent,
  };
}

const state = (position: number) =>
  JSON.stringify({ result: { position, tracks: [{ name: "Café 🎸", waveform: [0.1, 0.2, 0.3] }] } });

/** UTF-16 units, as the shell counts them for the page. */
const units = (text: string) => text.length;

describe("the injected bridge's calls", () => {
  it("sends the token, the name, the arguments and the reply it holds", async () => {
    let id = 0;
    const { bridge, sent } = install(() => `=${++id};${state(id)}`);
    await bridge.call("main.MixerService.GetState", []);
    await bridge.call("main.MixerService.GetState");
    await bridge.call("main.MixerService.Seek", [5]);
    expect(sent).toEqual([
      ["secret", "main.MixerService.GetState", [], 0],
      ["secret", "main.MixerService.GetState", [], 1],
      ["secret", "main.MixerService.Seek", [5], 0],
    ]);
  });

  it("rebuilds each delta form into the value the whole text holds", async () => {
    const first = state(1000);
    const second = state(1037);
    const head = first.indexOf("1000");
    const tail = units(first) - head - 4;
    const start = second.indexOf("1037");
    const path = JSON.stringify(["result", "position"]);
    const replies = [
      `=1;${first}`,
      // the middle replaced
      `~2;1;${head};${tail};1037`,
      // the same text again: the same value
      `~3;2;${units(second)};0;`,
      // one value replaced, found by its path
      `^4;3;${head};${tail};${start};${start + 4};${units(path)};${path}1074`,
    ];
    const { bridge } = install(() => replies.shift() ?? "");
    const a = (await bridge.call("m.S.Get")) as { position: number; tracks: unknown[] };
    const b = (await bridge.call("m.S.Get")) as { position: number; tracks: unknown[] };
    const c = await bridge.call("m.S.Get");
    const d = (await bridge.call("m.S.Get")) as { position: number; tracks: unknown[] };
    expect(a.position).toBe(1000);
    expect(b.position).toBe(1037);
    expect(c).toBe(b);
    expect(d).toEqual({ ...JSON.parse(second).result, position: 1074 });
    // The value replaced by its path shares the rest, frozen.
    expect(d.tracks).toBe(b.tracks);
    expect(Object.isFrozen(d) && Object.isFrozen(d.tracks)).toBe(true);
    expect((d.tracks[0] as { name: string }).name).toBe("Café 🎸");
  });

  it.each([
    ["a delta against a reply it does not hold", "~5;4;1;1;x"],
    ["fields that are not whole numbers", "=x;{}"],
    ["an unknown form", "?1;{}"],
    ["a text that is no JSON", "=1;{"],
    ["no object", "=1;7"],
    ["no text at all", 7],
  ])("turns %s into a failed call", async (_, reply) => {
    const { bridge } = install(() => reply as string);
    await expect(bridge.call("m.S.Get")).rejects.toThrow("m.S.Get: the call was not answered");
  });

  it("passes the native error's text on", async () => {
    const { bridge } = install(() => `=1;{"error":"track 7 not found"}`);
    await expect(bridge.call("m.S.Seek", [1])).rejects.toThrow("track 7 not found");
  });

  it("refuses arguments that JSON cannot carry", async () => {
    const { bridge, sent } = install(() => "=1;{}");
    const loop: Record<string, unknown> = {};
    loop.self = loop;
    await expect(bridge.call("m.S.Set", [loop])).rejects.toThrow("m.S.Set: cannot send the arguments");
    expect(sent).toEqual([]);
  });

  it("keeps the newest reply of overlapping calls to encode against", async () => {
    const pending: ((reply: string) => void)[] = [];
    const { bridge, sent } = install(() => new Promise<string>((resolve) => pending.push(resolve)));
    const older = bridge.call("m.S.Get");
    const newer = bridge.call("m.S.Get");
    pending[1](`=2;${state(2)}`);
    pending[0](`=1;${state(1)}`);
    await Promise.all([older, newer]);
    const next = bridge.call("m.S.Get");
    expect(sent[2][3]).toBe(2);
    pending[2](`=3;${state(3)}`);
    await next;
  });
});

describe("the injected bridge's events", () => {
  it("hands each event to every subscriber until it unsubscribes", () => {
    const { bridge, dispatch } = install(() => "");
    const heard: unknown[] = [];
    const stop = bridge.on("update-state", (p) => heard.push(["a", p]));
    bridge.on("update-state", (p) => heard.push(["b", p]));
    dispatch("update-state", 1);
    stop();
    dispatch("update-state", 2);
    expect(heard).toEqual([["a", 1], ["b", 1], ["b", 2]]);
  });

  it("keeps the last unheard event of a name for its first subscriber", async () => {
    const { bridge, dispatch } = install(() => "");
    dispatch("stems-opened", 1);
    dispatch("stems-opened", 2);
    const heard: unknown[] = [];
    bridge.on("stems-opened", (p) => heard.push(p));
    await new Promise((resolve) => setTimeout(resolve));
    expect(heard).toEqual([2]);
  });

  it("still reaches the other subscribers when one throws", () => {
    vi.useFakeTimers();
    try {
      const { bridge, dispatch } = install(() => "");
      const heard: unknown[] = [];
      bridge.on("e", () => {
        throw new Error("subscriber failed");
      });
      bridge.on("e", (p) => heard.push(p));
      dispatch("e", 3);
      expect(heard).toEqual([3]);
      expect(() => vi.runAllTimers()).toThrow("subscriber failed");
    } finally {
      vi.useRealTimers();
    }
  });
});
