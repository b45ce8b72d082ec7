#include "support/log.h"

#include <unistd.h>

#include <ctime>
#include <mutex>

#include "support/file_descriptor.h"

namespace corvane::support {
namespace {

std::mutex captureMutex;
std::function<void(const std::string&)> captureFunction;

std::string timePrefix() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(buffer, length);
}

}  // namespace

void logLine(std::string_view message) noexcept {
  try {
    std::string line = timePrefix();
    line.append(message);
    line += '\n';
    {
      std::lock_guard lock(captureMutex);
      if (captureFunction) {
        captureFunction(line);
        return;
      }
    }
    // Nowhere is left to report a failing standard error.
    (void)writeFull(STDERR_FILENO, line.data(), line.size());
  } catch (...) {
    // Dropped: there is nowhere to report that a report failed.
  }
}

void setLogCapture(std::function<void(const std::string& line)> capture) {
  std::lock_guard lock(captureMutex);
  captureFunction = std::move(capture);
}

}  // namespace corvane::support
