/*
 * Trims the six ASCII white-space characters from both ends of the view and copies the rest; an
 * input made only of spaces yields an empty string.
 */
#include "mendrel/text_util.h"

namespace mendrel {

std::string trimSpace(std::string_view text) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace mendrel
