// The script that the shell injects into the page's top frame before the page's own
// scripts run: it defines window.corvane (call and on) over the script message handler.
#pragma once

#include <string>
#include <string_view>

namespace corvane::shell {

// The name of the script message handler the injected script posts calls to.
inline constexpr std::string_view callHandlerName = "corvane";

// The function through which the shell hands an event to the page's subscribers:
// <eventDispatcherName>(name, payload).
inline constexpr std::string_view eventDispatcherName = "window.__corvaneEvent";

// The injected script. Every call message carries `token`, which only this script knows
// (it lives in a closure, out of reach of other frames and of the script's own source
// text), so a message without it did not come from the page's own bridge.
std::string pageScript(std::string_view token);

// The start of every call message that carries `token`: the message is the JSON text
// [token, name, args, held reply] (see reply_encoding.h for the held reply).
std::string callMessagePrefix(std::string_view token);

// A fresh token: 128 random bits as hexadecimal digits.
std::string newCallToken();

}  // namespace corvane::shell
