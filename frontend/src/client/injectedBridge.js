// @ts-check
// The script the native shell injects into the page's top frame before the page's own
// scripts run (src/shell/page_script.cpp embeds this file at build time). It defines
// window.corvane (call and on) over the script message handler and
// window.__corvaneEvent, through which the shell hands events to the subscribers. The
// shell replaces the two markers (TOKEN and HANDLER, each between at signs) by the call
// token, which only this script's closure holds, and the message handler's name.
//
// Replies: the last reply of each method is held, so that the next reply may say only
// what changed (src/shell/reply_encoding.h):
//   "=id;text"                                   the whole reply text
//   "~id;base;head;tail;middle"                  the text of reply `base` with all but its
//                                                first `head` and last `tail` characters
//                                                replaced by `middle`
//   "^id;base;head;tail;start;end;pathLength;path middle"
//                                                the same text, whose value is that of
//                                                reply `base` with the value at `path`
//                                                replaced by the one the text holds from
//                                                `start` to `end`
// Values are frozen, since the next reply's value shares all but the changed parts.
(() => {
  "use strict";
  const token = "@TOKEN@";
  /** @type {{ postMessage(message: string): Promise<unknown> }} */
  const handler = /** @type {any} */ (window).webkit.messageHandlers["@HANDLER@"];
  // Taken now, before the page's own scripts run and could replace them.
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  /** @type {Map<string, Set<(payload: unknown) => void>>} */
  const subscribers = new Map();
  // The last payload of each event that came while no one listened (the page's views
  // subscribe once they are drawn, after the first events may have come): the first
  // subscriber gets it.
  /** @type {Map<string, unknown>} */
  const unheard = new Map();
  /** @typedef {{ id: number, text: string, value: unknown }} Reply */
  /** @type {Map<string, Reply>} */
  const held = new Map();

  /** @type {<T>(value: T) => T} */
  const deepFreeze = (value) => {
    if (typeof value === "object" && value !== null && !Object.isFrozen(value)) {
      Object.freeze(value);
      for (const item of Array.isArray(value) ? value : Object.values(value)) deepFreeze(item);
    }
    return value;
  };

  /**
   * `value` with the value at `path` replaced by `replacement`, sharing everything else.
   * @param {unknown} value
   * @param {(string | number)[]} path
   * @param {number} at
   * @param {unknown} replacement
   * @returns {unknown}
   */
  const replaceAt = (value, path, at, replacement) => {
    if (at === path.length) return replacement;
    const step = path[at];
    if (typeof value !== "object" || value === null || !Object.prototype.hasOwnProperty.call(value, step)) {
      throw new Error("no value at the path");
    }
    /** @type {Record<string | number, unknown>} */
    const original = /** @type {any} */ (value);
    /** @type {Record<string | number, unknown>} */
    const copy = Array.isArray(value) ? /** @type {any} */ ([...value]) : { ...original };
    Object.defineProperty(copy, step, {
      value: replaceAt(original[step], path, at + 1, replacement),
      writable: true,
      enumerable: true,
      configurable: true,
    });
    return Object.freeze(copy);
  };

  /**
   * `count` fields of whole numbers, each ended by ";", from `from` on in `text`.
   * @param {string} text
   * @param {number} from
   * @param {number} count
   * @returns {{ fields: number[], rest: string } | null}
   */
  const fieldsOf = (text, from, count) => {
    /** @type {number[]} */
    const fields = [];
    let at = from;
    for (let i = 0; i < count; i++) {
      const end = text.indexOf(";", at);
      const field = Number(text.slice(at, end));
      if (end < 0 || !Number.isSafeInteger(field) || field < 0) return null;
      fields.push(field);
      at = end + 1;
    }
    return { fields, rest: text.slice(at) };
  };

  /**
   * The reply's number, its text and its value; null when it cannot be read.
   * @param {unknown} reply
   * @param {Reply | undefined} base
   * @returns {Reply | null}
   */
  const received = (reply, base) => {
    if (typeof reply !== "string") return null;
    const kind = reply[0];
    const read = fieldsOf(reply, 1, kind === "=" ? 1 : kind === "~" ? 4 : kind === "^" ? 7 : 0);
    if (read === null || read.fields.length === 0) return null;
    const [id, from, head, tail, start, end, pathLength] = read.fields;
    if (kind === "=") return { id, text: read.rest, value: deepFreeze(parse(read.rest)) };
    if (base === undefined || from !== base.id || head + tail > base.text.length) return null;
    const middle = kind === "^" ? read.rest.slice(pathLength) : read.rest;
    // The same text again (a poll while nothing moves): the same value.
    if (middle === "" && head + tail === base.text.length) return { id, text: base.text, value: base.value };
    const text = base.text.slice(0, head) + middle + base.text.slice(base.text.length - tail);
    if (kind === "~") return { id, text, value: deepFreeze(parse(text)) };
    const path = parse(read.rest.slice(0, pathLength));
    const value = replaceAt(base.value, path, 0, deepFreeze(parse(text.slice(start, end))));
    return { id, text, value };
  };

  /**
   * @param {string} name
   * @param {unknown[]} [args]
   * @returns {Promise<unknown>}
   */
  const call = (name, args) => {
    const base = held.get(name);
    let message;
    try {
      message = stringify([token, name, args === undefined ? [] : args, base === undefined ? 0 : base.id]);
    } catch (error) {
      return Promise.reject(new Error(`${String(name)}: cannot send the arguments: ${/** @type {Error} */ (error).message}`));
    }
    return post(message).then((reply) => {
      let got = null;
      try {
        got = received(reply, base);
      } catch {
        got = null;
      }
      // Replies of overlapping calls may come in any order; the newest is kept.
      const latest = held.get(name);
      if (got !== null && (latest === undefined || latest.id < got.id)) held.set(name, got);
      const answer = got === null ? null : got.value;
      if (answer === null || typeof answer !== "object") {
        throw new Error(`${String(name)}: the call was not answered`);
      }
      if ("error" in answer) throw new Error(String(answer.error));
      return /** @type {{ result?: unknown }} */ (answer).result;
    });
  };

  /**
   * @param {string} name
   * @param {(payload: unknown) => void} callback
   * @returns {() => void}
   */
  const on = (name, callback) => {
    if (typeof callback !== "function") throw new TypeError("corvane.on needs a function");
    let entries = subscribers.get(name);
    if (!entries) {
      entries = new Set();
      subscribers.set(name, entries);
    }
    const subscribed = entries;
    // One entry per subscription, so subscribing one function twice needs two unsubscribes.
    /** @param {unknown} payload */
    const entry = (payload) => callback(payload);
    subscribed.add(entry);
    if (unheard.has(name)) {
      const payload = unheard.get(name);
      unheard.delete(name);
      setTimeout(() => {
        if (subscribed.has(entry)) entry(payload);
      });
    }
    return () => {
      subscribed.delete(entry);
      if (subscribed.size === 0 && subscribers.get(name) === subscribed) subscribers.delete(name);
    };
  };

  /**
   * @param {string} name
   * @param {unknown} payload
   */
  const dispatch = (name, payload) => {
    const entries = subscribers.get(name);
    if (!entries) {
      unheard.set(name, payload);
      return;
    }
    for (const entry of [...entries]) {
      if (!entries.has(entry)) continue; // unsubscribed by an earlier subscriber
      try {
        entry(payload);
      } catch (error) {
        // One failing subscriber must not keep the event from the others.
        setTimeout(() => {
          throw error;
        });
      }
    }
  };

  const fixed = { writable: false, configurable: false, enumerable: false };
  Object.defineProperty(window, "corvane", { ...fixed, value: Object.freeze({ call, on }) });
  Object.defineProperty(window, "__corvaneEvent", { ...fixed, value: dispatch });
})();
