// Escaping of the values that go into the update server's addresses.
#pragma once

#include <string>
#include <string_view>

namespace mendrel {

// The query-component form of a text: ASCII letters, digits and "-_.~" stay, a space
// becomes "+", every other byte becomes "%" and two upper-case hexadecimal digits.
std::string queryEscape(std::string_view text);

}  // namespace mendrel
