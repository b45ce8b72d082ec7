#include "app/program.h"

int main(int argc, char** argv) {
  return corvane::app::runMain(argc, argv);
}
