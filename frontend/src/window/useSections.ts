// The window's copy of the song's sections: the calls that change them (the
// shortcuts M, 1 to 9 and Shift+L call them too), the notices that tell each
// change, and the marks that the waveforms draw.

import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import * as client from "../client/sections";
import { sectionAt, type Section } from "../client/sections";
import type { LoopState } from "../client/loop";
import { errorText } from "../client/errorText";
import { sectionMarks, type SectionMark } from "../track/sectionMarks";
import { sectionChangeText, sectionListText } from "./sectionText";

export interface Sections {
  list: readonly Section[];
  /** Built only when the list or the song changes. */
  marks: readonly SectionMark[];
  /** Adds a section at the position being heard. */
  add(): void;
  /** Resolves true once renamed; a refusal shows its message and keeps the old name. */
  rename(index: number, name: string): Promise<boolean>;
  remove(index: number): void;
  /** Seeks to the section's start. */
  jump(index: number): void;
  /** Loops the section: the loop set to it and looping on. */
  loop(index: number): void;
  /** Loops the section being heard. */
  loopHeard(): void;
  /** Asks the service again (after a load); `announce` reads the list out. */
  refresh(announce?: boolean): Promise<void>;
}

export interface SectionsOptions {
  frames: number;
  sampleRate: number;
  /** The frame being heard, as the waveforms show it. */
  heardFrame(): number;
  seek(frame: number): void;
  showLoop(loop: LoopState): void;
  setError(text: string | null): void;
  setNotice(text: string | null): void;
}

export const NO_SECTION_HEARD = "no section starts at or before the position";

export function useSections(options: SectionsOptions): Sections {
  const [list, setList] = useState<readonly Section[]>([]);
  const latest = useRef({ list, options });
  latest.current = { list, options };

  const actions = useMemo(() => {
    const now = () => latest.current;
    // Runs one call; its answer replaces the list and the notice tells the change.
    const change = async (
      call: () => Promise<Section[]>,
      kind: "add" | "rename" | "remove",
    ): Promise<boolean> => {
      const { setError, setNotice } = now().options;
      setError(null);
      try {
        const before = now().list;
        const next = await call();
        setList(next);
        setNotice(sectionChangeText(kind, before, next, now().options.sampleRate));
        return true;
      } catch (reason) {
        setError(errorText(reason));
        return false;
      }
    };
    const loop = async (index: number) => {
      const { setError, showLoop } = now().options;
      setError(null);
      try {
        showLoop(await client.LoopSection(index));
      } catch (reason) {
        setError(errorText(reason));
      }
    };
    return {
      add: () => void change(client.AddSection, "add"),
      rename: (index: number, name: string) => change(() => client.RenameSection(index, name), "rename"),
      remove: (index: number) => void change(() => client.RemoveSection(index), "remove"),
      jump: (index: number) => {
        const section = now().list[index];
        if (section) now().options.seek(section.start);
      },
      loop: (index: number) => void loop(index),
      loopHeard: () => {
        const { list: sections, options } = now();
        const index = sectionAt(sections, options.heardFrame());
        if (index === null) options.setError(errorText(new Error(NO_SECTION_HEARD)));
        else void loop(index);
      },
      refresh: async (announce = false) => {
        try {
          const next = await client.GetSections();
          setList(next);
          if (announce && next.length > 0) now().options.setNotice(sectionListText(next, now().options.sampleRate));
        } catch {
          // A failed read keeps what is shown; the next change answers afresh.
        }
      },
    };
  }, []);

  // A page loaded again finds the sections the session kept.
  useEffect(() => {
    void actions.refresh();
  }, [actions]);

  const marks = useMemo(() => sectionMarks(list, options.frames), [list, options.frames]);
  return { list, marks, ...actions };
}
