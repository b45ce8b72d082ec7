#include <span>

#include "app/program.h"

int main(int argc, char** argv) {
  using namespace corvane;
  // Before anything else, so it answers without a display or a sound device.
  const char* const* arguments = argv;
  if (app::hasVersionOption({arguments, static_cast<std::size_t>(argc)})) {
    return app::printVersion();
  }
  app::Program program =
      app::buildProgram(app::stemArguments({arguments, static_cast<std::size_t>(argc)}));
  shell::endProcess(app::runProgram(program));
}
