// What every command of corvane-mix shares: the usage lines and the exit statuses.
#pragma once

namespace corvane::cli {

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

inline constexpr int kExitOK = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

// The exit status of a command ended by a signal it took: 128 + the signal's number, as
// the shell gives for a process the signal killed (130 for SIGINT, 143 for SIGTERM).
inline constexpr int exitStatusOfSignal(int signal) {
  return 128 + signal;
}

}  // namespace corvane::cli
