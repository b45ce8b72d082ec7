// corvane-mix's commands: "info" prints the mixer state of a set of stems with settings
// applied, through the program's own loader and engine commands with a silent sound
// output; "render" writes their mix as the program's export does, through the same
// renderer, with the stems read block by block as it goes; "play" plays it.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace corvane::cli {

inline constexpr int kExitOK = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

// The usage lines, printed after every usage error (exit status 2).
inline constexpr const char* kUsage =
    "usage: corvane-mix info [--settings FILE] [TEMPO] STEM.wav...\n"
    "       corvane-mix render [--settings FILE] [TEMPO] -o OUT.wav STEM.wav...\n"
    "       corvane-mix play [--settings FILE] [TEMPO] [--from FRAME] STEM.wav...\n"
    "       corvane-mix info --mix MIX.corvane-mix.json [TEMPO]\n"
    "       corvane-mix render --mix MIX.corvane-mix.json [--loop] [TEMPO] -o OUT.wav\n"
    "       corvane-mix play --mix MIX.corvane-mix.json [TEMPO] [--from FRAME]\n"
    "       corvane-mix --help\n"
    "TEMPO: [--speed FACTOR] [--key SEMITONES]\n";

// Runs the command line `args` (without the program name). Results go to `out`; errors,
// usage and the progress line to `err`, which shows progress only when `errIsTerminal`.
int runMix(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           bool errIsTerminal);

}  // namespace corvane::cli
