import "./sections.css";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { TargetedKeyboardEvent } from "preact";
import { sectionEnd, type Section } from "../client/sections";
import type { Sections as SectionsControl } from "./useSections";
import { sectionSpanText } from "./sectionText";

export interface SectionsProps {
  sections: SectionsControl;
  ready: boolean;
  frames: number;
  sampleRate: number;
}

interface NameFieldProps {
  name: string;
  /** Enter: resolves once the name is kept or refused. */
  onKeep(name: string): void;
  onCancel(): void;
}

/** A section's name edited in place: Enter keeps it, Escape (or leaving the field) cancels. */
function NameField({ name, onKeep, onCancel }: NameFieldProps) {
  const field = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, []);
  const onKeyDown = (e: TargetedKeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      onKeep(e.currentTarget.value);
    } else if (e.key === "Escape") {
      // Kept from the window, whose Escape closes dialogs.
      e.preventDefault();
      e.stopPropagation();
      onCancel();
    }
  };
  return (
    <input
      ref={field}
      type="text"
      class="section-name-field"
      aria-label={`Name of ${name}`}
      value={name}
      onKeyDown={onKeyDown}
      onBlur={onCancel}
    />
  );
}

interface ItemProps {
  section: Section;
  index: number;
  end: number;
  sampleRate: number;
  editing: boolean;
  sections: SectionsControl;
  onEdit(index: number | null): void;
  onRemove(index: number): void;
}

function SectionItem({ section, index, end, sampleRate, editing, sections, onEdit, onRemove }: ItemProps) {
  const spanId = `section-span-${section.start}`;
  // Closing the field gives the keyboard back to the section's button.
  const editedHere = useRef(false);
  const jump = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (editing) editedHere.current = true;
    else if (editedHere.current) {
      editedHere.current = false;
      // Unless the user has gone elsewhere (a press that left the field).
      const here = document.activeElement;
      if (here === null || here === document.body) jump.current?.focus();
    }
  }, [editing]);

  const onKeyDown = (e: TargetedKeyboardEvent<HTMLButtonElement>) => {
    if (e.key === "Delete") {
      e.preventDefault();
      onRemove(index);
    } else if (e.key === "F2") {
      e.preventDefault();
      onEdit(index);
    }
  };
  const keep = async (name: string) => {
    await sections.rename(index, name);
    onEdit(null);
  };
  return (
    <li class="section-item">
      {editing ? (
        <NameField name={section.name} onKeep={(name) => void keep(name)} onCancel={() => onEdit(null)} />
      ) : (
        <button
          ref={jump}
          type="button"
          class="section-jump"
          aria-describedby={spanId}
          aria-keyshortcuts={index < 9 ? String(index + 1) : undefined}
          title={`Jump to ${section.name}${index < 9 ? ` (${index + 1})` : ""}; F2 renames it, Delete removes it`}
          onClick={() => sections.jump(index)}
          onDblClick={() => onEdit(index)}
          onKeyDown={onKeyDown}
        >
          {section.name}
        </button>
      )}
      <span id={spanId} class="section-span">
        {sectionSpanText(section.start, end, sampleRate)}
      </span>
      <button
        type="button"
        class="section-icon"
        aria-label={`Rename ${section.name}`}
        title={`Rename ${section.name} (F2)`}
        onClick={() => onEdit(index)}
      >
        ✎
      </button>
      <button
        type="button"
        class="section-icon"
        aria-label={`Loop ${section.name}`}
        title={`Loop ${section.name}`}
        onClick={() => sections.loop(index)}
      >
        ⟲
      </button>
      <button
        type="button"
        class="section-icon"
        aria-label={`Remove section ${section.name}`}
        title={`Remove section ${section.name} (Delete)`}
        onClick={() => onRemove(index)}
      >
        ✕
      </button>
    </li>
  );
}

/**
 * The song's sections: Add section and Loop section with their keys, then a
 * button per section that jumps to its start (described by its start and
 * length), with its rename, loop and remove buttons.
 */
export function Sections({ sections, ready, frames, sampleRate }: SectionsProps) {
  const [editing, setEditing] = useState<number | null>(null);
  const list = useRef<HTMLOListElement>(null);
  const add = useRef<HTMLButtonElement>(null);
  // A removed section's place: the keyboard goes on from the section now there
  // (or the one before it, or Add section), not from the page.
  const removedAt = useRef<number | null>(null);
  const items = sections.list;

  useEffect(() => {
    const at = removedAt.current;
    if (at === null) return;
    removedAt.current = null;
    const buttons = list.current?.querySelectorAll<HTMLButtonElement>(".section-jump") ?? [];
    const next = buttons[Math.min(at, buttons.length - 1)] ?? add.current;
    next?.focus();
  }, [items]);

  const onRemove = (index: number) => {
    removedAt.current = index;
    sections.remove(index);
  };
  // A load or another change may have moved the list under the field.
  const editedIndex = editing !== null && editing < items.length ? editing : null;

  return (
    <div class="sections-bar">
      <button
        ref={add}
        type="button"
        class="secondary"
        title="Add a section at the position (M)"
        aria-keyshortcuts="M"
        disabled={!ready}
        onClick={sections.add}
      >
        Add section
      </button>
      <button
        type="button"
        class="secondary"
        title="Loop the section being heard (Shift+L)"
        aria-keyshortcuts="Shift+L"
        disabled={!ready || items.length === 0}
        onClick={sections.loopHeard}
      >
        Loop section
      </button>
      {items.length > 0 && (
        // role="list": WebKit drops the list role of a list drawn without markers.
        <ol ref={list} class="section-list" role="list" aria-label="Sections">
          {items.map((section, index) => (
            <SectionItem
              key={section.start}
              section={section}
              index={index}
              end={sectionEnd(items, index, frames)}
              sampleRate={sampleRate}
              editing={editedIndex === index}
              sections={sections}
              onEdit={setEditing}
              onRemove={onRemove}
            />
          ))}
        </ol>
      )}
    </div>
  );
}
