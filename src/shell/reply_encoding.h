// How call replies travel to the page. A method polled many times a second (the mixer's
// state, with every track's waveform) answers nearly the same text each time; the page
// says which earlier reply of the method it holds, and the reply then carries only what
// differs from it. The page rebuilds the very same text and decodes it as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "shell/call_id.h"

namespace corvane::shell {

// The number of UTF-16 code units that the UTF-8 text `text` makes in a JavaScript string
// (a code point above U+FFFF takes two). `text` must be valid UTF-8.
std::size_t utf16Length(std::string_view text);

// The reply `text` to call `id`, whole.
std::string wholeReply(CallId id, std::string_view text);

// Remembers the last reply sent for each method and encodes the next one against it.
// The wire forms, as the injected page script reads them:
//   "=" id ";" text                                  the whole reply text
//   "~" id ";" base ";" head ";" tail ";" middle       the text of reply `base` with all but
//                                                      its first `head` and last `tail`
//                                                      UTF-16 units replaced by `middle`
//   "^" id ";" base ";" head ";" tail ";" start ";" end ";" pathLength ";" path middle
//                                                    the same text, which decodes to the
//                                                    value of reply `base` with the value
//                                                    at `path` (a JSON array of keys and
//                                                    indices, `pathLength` units long)
//                                                    replaced by the one that the rebuilt
//                                                    text holds from unit `start` to `end`
// `id` names this reply for later calls. The reply texts must not repeat a key within an
// object (see changedValue). Not thread-safe: one thread encodes.
class ReplyEncoder {
 public:
  // The reply `text` to call `id` of `method`, for a page that holds reply `base` of that
  // method (CallId{0}: none).
  std::string encode(std::string_view method, CallId base, CallId id, std::string text);

  // Forgets every reply: the page that held them is gone.
  void clear() { last_.clear(); }

 private:
  struct Sent {
    CallId id{};
    std::string text;
  };
  std::map<std::string, Sent, std::less<>> last_;
};

}  // namespace corvane::shell
