// Everything the executable starts, built in one place so that tests start the same thing:
// the services in their order, the page, the application and the window.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/mixer_service.h"
#include "app/update/update_shell_service.h"
#include "shell/application.h"

namespace corvane::app {

// True when an argument after the program name is exactly "-v" or "--version".
bool hasVersionOption(std::span<const char* const> arguments);

// The stems named on the command line ("corvane a.wav b.wav", as a desktop entry's %F
// gives them): every argument after the program name that does not start with "-".
std::vector<std::string> stemArguments(std::span<const char* const> arguments);

struct Program {
  std::shared_ptr<MixerService> mixer;
  std::shared_ptr<UpdateShellService> updates;
  std::unique_ptr<shell::Application> application;
  shell::WindowOptions window;
};

// The program as main runs it, with the ALSA output; nothing of GTK is touched yet.
// `stems` are loaded as soon as the mixer has started.
Program buildProgram(std::vector<std::string> stems = {});

// Writes the version text, without a line break; the exit status.
int printVersion();

// Runs the program until its window closes; a failure becomes one log line. The exit
// status. The program is left alive: calls the page can no longer be answered may still
// hold its services, so main ends the process without destroying it.
int runProgram(Program& program);

}  // namespace corvane::app
