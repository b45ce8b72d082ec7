import { describe, expect, it } from "vitest";
import { createPaintTurns } from "./paintTurns";

/** Turns whose rendering updates the test makes by hand, on a clock it sets. */
function turnsRig() {
  const updates: (() => void)[] = [];
  let clock = 0;
  const turns = createPaintTurns(
    (done) => updates.push(done),
    () => clock,
  );
  const drawn: string[] = [];
  const draw = (what: string) => () => drawn.push(what);
  const update = () => {
    const due = updates.splice(0);
    due.forEach((done) => done());
  };
  return { turns, drawn, draw, update, wait: (ms: number) => (clock += ms), pending: () => updates.length };
}

describe("paint turns", () => {
  it("draws one part per rendering update, every drawer of that part together", () => {
    const { turns, drawn, draw, update } = turnsRig();
    turns.request("readout", "r", draw("readout"));
    turns.request("markers", "m1", draw("marker 1"));
    turns.request("markers", "m2", draw("marker 2"));
    turns.request("meters", "a", draw("meters"));
    turns.request("readout", "r", draw("readout again"));
    expect(drawn).toEqual(["readout", "readout again"]);
    update();
    expect(drawn.slice(2)).toEqual(["marker 1", "marker 2"]);
    update();
    expect(drawn.slice(4)).toEqual(["meters"]);
    update();
    update();
    expect(drawn).toHaveLength(5);
  });

  it("keeps only the last waiting drawing of a drawer, and none of a cancelled one", () => {
    const { turns, drawn, draw, update } = turnsRig();
    turns.request("readout", "r", draw("readout"));
    turns.request("markers", "m1", draw("old marker 1"));
    turns.request("markers", "m1", draw("marker 1"));
    turns.request("markers", "m2", draw("marker 2"));
    turns.cancel("m2");
    update();
    expect(drawn).toEqual(["readout", "marker 1"]);
  });

  it("gives the screen to any part once an update has ended the turn", () => {
    const { turns, drawn, draw, update } = turnsRig();
    turns.request("meters", "a", draw("meters"));
    update();
    turns.request("readout", "r", draw("readout"));
    expect(drawn).toEqual(["meters", "readout"]);
  });

  it("does not let a turn that no update ends hold the others back", () => {
    const { turns, drawn, draw, wait } = turnsRig();
    turns.request("meters", "a", draw("meters"));
    turns.request("readout", "r", draw("readout waits"));
    expect(drawn).toEqual(["meters"]);
    wait(150);
    turns.request("readout", "r", draw("readout"));
    expect(drawn).toEqual(["meters", "readout"]);
  });

  it("waits for one update at a time however many turns go stale meanwhile", () => {
    const { turns, draw, wait, pending } = turnsRig();
    for (let i = 0; i < 10; i++) {
      turns.request(i % 2 ? "meters" : "readout", "k", draw("part"));
      wait(150);
    }
    expect(pending()).toBe(1);
  });
});
