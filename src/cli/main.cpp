/*
 * Runs corvane-mix on the arguments after the program name; the colored progress line depends on
 * whether stderr is a terminal.
 */
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/mix_command.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return corvane::cli::runMix(args, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
}
