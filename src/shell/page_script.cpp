#include "shell/page_script.h"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <random>

namespace corvane::shell {
namespace {

// Kept as one raw text with two markers instead of pieces glued together, so it reads as
// the script it is.
constexpr std::string_view scriptTemplate = R"JS((() => {
  "use strict";
  const token = "@TOKEN@";
  const handler = window.webkit.messageHandlers.@HANDLER@;
  // Taken now, before the page's own scripts run and could replace them.
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const subscribers = new Map();
  // The last payload of each event that came while no one listened (the page's views
  // subscribe once they are drawn, after the first events may have come): the first
  // subscriber gets it.
  const unheard = new Map();
  // The last reply of each method, by which the next reply may say only what changed:
  // "=id;text" is a whole reply, "~id;base;head;tail;middle" is the text of reply `base`
  // with all but its first `head` and last `tail` characters replaced by `middle`, and
  // "^id;base;head;tail;start;end;pathLength;path middle" is the same text, whose value is
  // that of reply `base` with the value at `path` replaced by the one the text holds from
  // `start` to `end`. Values are frozen, since the next reply's value shares all but the
  // changed parts with them.
  const held = new Map();

  const deepFreeze = (value) => {
    if (typeof value === "object" && value !== null && !Object.isFrozen(value)) {
      Object.freeze(value);
      for (const item of Array.isArray(value) ? value : Object.values(value)) deepFreeze(item);
    }
    return value;
  };

  // `value` with the value at `path` replaced by `replacement`, sharing everything else.
  const replaceAt = (value, path, at, replacement) => {
    if (at === path.length) return replacement;
    const step = path[at];
    if (typeof value !== "object" || value === null || !Object.prototype.hasOwnProperty.call(value, step)) {
      throw new Error("no value at the path");
    }
    const copy = Array.isArray(value) ? [...value] : { ...value };
    Object.defineProperty(copy, step, {
      value: replaceAt(value[step], path, at + 1, replacement),
      writable: true,
      enumerable: true,
      configurable: true,
    });
    return Object.freeze(copy);
  };

  const fieldsOf = (text, from, count) => {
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

  // The reply's number, its text and its value; null when it cannot be read.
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

  const call = (name, args) => {
    const base = held.get(name);
    let message;
    try {
      message = stringify([token, name, args === undefined ? [] : args, base === undefined ? 0 : base.id]);
    } catch (error) {
      return Promise.reject(new Error(`${String(name)}: cannot send the arguments: ${error.message}`));
    }
    return post(message).then((reply) => {
      let got = null;
      try {
        got = received(reply, base);
      } catch (error) {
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
      return answer.result;
    });
  };

  const on = (name, callback) => {
    if (typeof callback !== "function") throw new TypeError("corvane.on needs a function");
    let entries = subscribers.get(name);
    if (!entries) {
      entries = new Set();
      subscribers.set(name, entries);
    }
    // One entry per subscription, so subscribing one function twice needs two unsubscribes.
    const entry = (payload) => callback(payload);
    entries.add(entry);
    if (unheard.has(name)) {
      const payload = unheard.get(name);
      unheard.delete(name);
      setTimeout(() => {
        if (entries.has(entry)) entry(payload);
      });
    }
    return () => {
      entries.delete(entry);
      if (entries.size === 0 && subscribers.get(name) === entries) subscribers.delete(name);
    };
  };

  const dispatch = (name, payload) => {
    const entries = subscribers.get(name);
    if (!entries) {
      unheard.set(name, payload);
      return;
    }
    for (const entry of [...entries]) {
      if (!entries.has(entry)) continue;  // unsubscribed by an earlier subscriber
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
)JS";

std::string replaceAll(std::string text, std::string_view marker, std::string_view value) {
  for (std::size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + value.size())) {
    text.replace(at, marker.size(), value);
  }
  return text;
}

}  // namespace

std::string pageScript(std::string_view token) {
  std::string script = replaceAll(std::string(scriptTemplate), "@TOKEN@", token);
  return replaceAll(std::move(script), "@HANDLER@", callHandlerName);
}

std::string callMessagePrefix(std::string_view token) {
  std::string prefix = "[\"";
  prefix += token;
  prefix += "\",";
  return prefix;
}

std::string newCallToken() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled < bytes.size()) {
    // getrandom cannot fail on a kernel that runs this program; keep a token all the same.
    std::random_device device;
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(device());
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  for (const std::uint8_t byte : bytes) {
    token += digits[byte >> 4];
    token += digits[byte & 15];
  }
  return token;
}

}  // namespace corvane::shell
