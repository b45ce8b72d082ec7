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
  // The last reply of each method, by which the next reply may say only what changed:
  // "=id;text" is a whole reply, "~id;base;head;tail;middle" is the text of reply `base`
  // with all but its first `head` and last `tail` characters replaced by `middle`.
  const held = new Map();

  const replyText = (reply, base) => {
    if (typeof reply !== "string") return null;
    const at = reply.indexOf(";");
    const id = Number(reply.slice(1, at));
    if (at < 0 || !Number.isSafeInteger(id)) return null;
    if (reply[0] === "=") return { id, text: reply.slice(at + 1) };
    if (reply[0] !== "~") return null;
    const fields = reply.slice(at + 1).split(";", 3).map(Number);
    const [from, head, tail] = fields;
    if (fields.length !== 3 || base === undefined || from !== base.id) return null;
    if (!(head >= 0 && tail >= 0 && head + tail <= base.text.length)) return null;
    let middleAt = at;
    for (let i = 0; i < 3; i++) middleAt = reply.indexOf(";", middleAt + 1);
    const text = base.text.slice(0, head) + reply.slice(middleAt + 1) + base.text.slice(base.text.length - tail);
    return { id, text };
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
      const received = replyText(reply, base);
      let answer;
      try {
        answer = received === null ? null : parse(received.text);
      } catch (error) {
        answer = null;
      }
      // Replies of overlapping calls may come in any order; the newest is kept.
      const latest = held.get(name);
      if (received !== null && (latest === undefined || latest.id < received.id)) held.set(name, received);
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
    return () => {
      entries.delete(entry);
      if (entries.size === 0 && subscribers.get(name) === entries) subscribers.delete(name);
    };
  };

  const dispatch = (name, payload) => {
    const entries = subscribers.get(name);
    if (!entries) return;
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
