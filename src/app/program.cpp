/*
 * Turns the command line into either a version request or a list of stems, builds the services,
 * application and window as one Program, and runs it. buildProgram keeps a fixed order: the
 * services are made first because the application options take them, and only after
 * createApplication can the mixer and the update service be handed the application's dialogs and
 * events.
 */
#include "app/program.h"

#include <unistd.h>

#include <string_view>

#include "app/build_settings.h"
#include "app/page_files.h"
#include "audioengine/output/alsa_output.h"
#include "support/file_descriptor.h"
#include "support/log.h"

namespace corvane::app {

bool hasVersionOption(std::span<const char* const> arguments) {
  // Index 0, the program name, is skipped, and a null entry counts as an empty argument.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i] ? arguments[i] : "";
    if (argument == "-v" || argument == "--version") return true;
  }
  return false;
}

std::vector<std::string> stemArguments(std::span<const char* const> arguments) {
  std::vector<std::string> stems;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i] ? arguments[i] : "";
    // Empty arguments and options are dropped: "corvane -v a.wav b.wav" gives {"a.wav", "b.wav"}.
    if (!argument.empty() && !argument.starts_with('-')) stems.emplace_back(argument);
  }
  return stems;
}

Program buildProgram(std::vector<std::string> stems) {
  Program program;
  // The update settings, the restart function and the auto-apply decision come first;
  // the update service is the second service, after the mixer's.
  program.updates = createUpdateService(kAppVersion);
  program.mixer = std::make_shared<MixerService>(audioengine::alsaOutputFactory());
  program.mixer->setStartupPaths(std::move(stems));

  shell::ApplicationOptions options{
      .name = "corvane",
      .description = "Corvane",
      .services = {program.mixer, program.updates},
      .assets = embeddedPage(),
      // Dropped files load as chosen in Load Stems; anything but WAV stems is refused.
      .filesDropped = [mixer = program.mixer](
                          std::vector<std::string> dropped) { mixer->OpenPaths(dropped, true); },
  };
  program.application = shell::createApplication(std::move(options));
  program.mixer->setApp(&program.application->dialogs());
  program.mixer->setEvents(&program.application->events());
  program.updates->connectEvents(program.application->events());

  program.window = {
      .title = "Corvane",
      .width = 1570,
      .height = 1200,
      .startPath = "/",
      .background = {.red = 18, .green = 22, .blue = 30, .alpha = 255},
  };
  return program;
}

int printVersion() {
  const std::string_view version = kAppVersion;
  // Exit status 0 only when the whole text was written, 1 otherwise.
  return support::writeFull(STDOUT_FILENO, version.data(), version.size()) ? 0 : 1;
}

int runProgram(Program& program) {
  const support::Status ran = program.application->run(program.window);
  if (!ran) {
    support::logLine(ran.error().message());
    return 1;
  }
  return 0;
}

}  // namespace corvane::app
