// The window the shell opens: its title, size, the page path it starts at and the colour
// shown until the page paints.
#pragma once

#include <cstdint>
#include <string>

namespace corvane::shell {

struct Colour {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct WindowOptions {
  std::string title;
  int width = 800;
  int height = 600;
  std::string startPath = "/";  // a path of the page files
  Colour background;            // shown until the page paints
};

}  // namespace corvane::shell
