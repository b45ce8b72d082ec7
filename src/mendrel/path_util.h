// Lexical path helpers: the folder and last element of a path, joining and cleaning.
// None of them touches the file system.
#pragma once

#include <string>
#include <string_view>

namespace mendrel {

// The shortest equivalent path: duplicate "/" and "." elements removed, ".." folded
// into the element before it; an empty path becomes ".".
std::string cleanPath(std::string_view path);
// The non-empty parts joined with "/" and cleaned; empty when every part is empty.
std::string joinPath(std::string_view first, std::string_view second);
// Everything but the last element, cleaned ("." when there is no "/").
std::string dirName(std::string_view path);
// The last element after trailing "/" are dropped ("." for an empty path, "/" for root).
std::string baseName(std::string_view path);

}  // namespace mendrel
