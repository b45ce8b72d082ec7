// The native side of the call bridge, free of GTK and WebKit: the table of callable
// methods, the checking of a call's arguments against a method's declared kinds, and the
// answer to one call message.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/call_id.h"
#include "shell/service.h"
#include "support/error.h"

namespace corvane::shell {

// Every method of every service, by its full name ("main.MixerService.Seek").
class MethodTable {
 public:
  // Fails on a method name that two services (or one service twice) would answer to.
  static support::Result<MethodTable> build(const std::vector<std::shared_ptr<Service>>& services);

  const Method* find(std::string_view fullName) const;

 private:
  // The services stay referenced: a method's function may point into its service.
  std::vector<std::shared_ptr<Service>> services_;
  std::map<std::string, Method, std::less<>> methods_;
};

// The arguments as the method may read them: the count and kinds checked, an Integer given
// as a number without a fraction turned into an integer. The error names the method and
// the argument.
support::Result<Json> checkArguments(std::string_view fullName, const Method& method,
                                     const Json& args);

// What a call message says besides its arguments: the method's name and the earlier reply
// of that method that the page holds (0: none), against which the reply may be encoded
// (see reply_encoding.h). The name is empty when the message names no known method.
struct CallHeader {
  std::string method;
  CallId heldReply{};
};

// Answers one call message, the JSON text [token, name, args, held reply] that the page's
// injected script sends (the token has been checked already; the held reply may be left
// out), by running the method on the calling thread, and fills `header` when given. The
// answer is the reply as the injected script reads it: {"result": ...} or
// {"error": "text"}. Any text gives an answer, never an exception.
std::string answerCall(const MethodTable& methods, std::string_view message,
                       CallHeader* header = nullptr);

// The method a call message names, read from the start of the message only, so that the
// caller can choose where to answer the call without parsing its arguments. Null for an
// unknown method and for a message not written as the page's script writes it (no spaces,
// texts without escapes): answerCall reads such a message in full.
const Method* calledMethod(const MethodTable& methods, std::string_view message);
// The name that calledMethod looks up; empty when it reads none.
std::string calledName(std::string_view message);

// The reply to a call that was answered without running a method (one that could not
// start, say), in the form of answerCall's.
std::string replyText(const support::Result<Json>& answer);

}  // namespace corvane::shell
