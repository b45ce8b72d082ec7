/*
 * Reduces a full write of text to a descriptor to true on success and false otherwise.
 */
#include "app/console.h"

#include "support/file_descriptor.h"

namespace corvane::app {

bool writeAll(int fd, std::string_view text) {
  return corvane::support::writeFull(fd, text.data(), text.size()).has_value();
}

}  // namespace corvane::app
