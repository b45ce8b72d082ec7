// Everything the executable starts, built in one place so that tests start the same thing:
// the services in their order, the page, the application and the window.
#pragma once

#include <memory>
#include <span>

#include "app/mixer_service.h"
#include "app/update/update_shell_service.h"
#include "shell/application.h"

namespace corvane::app {

// True when an argument after the program name is exactly "-v" or "--version".
bool hasVersionOption(std::span<const char* const> arguments);

struct Program {
  std::shared_ptr<MixerService> mixer;
  std::shared_ptr<UpdateShellService> updates;
  std::unique_ptr<shell::Application> application;
  shell::WindowOptions window;
};

// The program as main runs it, with the ALSA output; nothing of GTK is touched yet.
Program buildProgram();

// The whole entry point: the version option first, then the program until its window
// closes. Returns the process's exit status.
int runMain(int argc, const char* const* argv);

}  // namespace corvane::app
