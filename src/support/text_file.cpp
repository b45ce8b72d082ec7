/*
 * Reads a whole file in 64 KiB steps into one string, asking for at most one byte past the limit
 * so a longer file is refused.
 */
#include "support/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "support/file_descriptor.h"
#include "support/system_error.h"

namespace corvane::support {

Result<std::string> readTextFile(const std::string& path, std::size_t limit) {
  const auto failed = [&](int error) { return failWrap("read " + path, systemError(error)); };
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return failed(errno);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return failed(errno);
  // Opening a directory read-only succeeds, so it is refused here with the system's own "is a
  // directory" text.
  if (S_ISDIR(info.st_mode)) return failed(EISDIR);
  std::string text;
  constexpr std::size_t kStep = 64 * 1024;
  for (;;) {
    const std::size_t held = text.size();
    // One byte past the limit tells a file of exactly `limit` bytes from a longer one.
    const std::size_t want = std::min(kStep, limit + 1 - held);
    text.resize(held + want);
    const auto got = readFull(file.get(), text.data() + held, want);
    if (!got) return failed(got.error());
    text.resize(held + *got);
    if (text.size() > limit) {
      return fail("read " + path + ": more than " + std::to_string(limit) + " bytes");
    }
    // readFull stops short only at the end of the file, so a short read means everything is in.
    if (*got < want) return text;
  }
}

}  // namespace corvane::support
