#include "support/pending_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "support/file_descriptor.h"
#include "support/system_error.h"

namespace corvane::support {

namespace {

// The longest name a temporary file takes from its destination: the rest of the name must
// fit too, in the 255 bytes a name may have on Linux's file systems.
constexpr std::size_t kNameKept = 200;

}  // namespace

Result<PendingFile> PendingFile::create(const std::string& given) {
  std::string destination = given;
  struct stat info {};
  const bool exists = ::stat(given.c_str(), &info) == 0;
  if (exists) {
    if (!S_ISREG(info.st_mode)) return PendingFile(given, given, true);
    // Renaming over a file that its owner made read-only would get round that protection.
    if (::access(given.c_str(), W_OK) != 0) {
      return failWrap("replace " + given, systemError(errno));
    }
    // The file a link leads to is replaced, not the link.
    if (char* real = ::realpath(given.c_str(), nullptr)) {
      destination = real;
      std::free(real);
    }
  }
  const std::size_t slash = destination.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : destination.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
  const auto failedHere = [&](int error) {
    return failWrap("create a file in " + (directory.empty() ? "." : directory),
                    systemError(error));
  };
  // Hidden, and named after the destination and this process, so that a left-over file
  // (a power cut) says what it was.
  for (int attempt = 0;; ++attempt) {
    const std::string temporary = directory + "." + name.substr(0, kNameKept) + "." +
                                  std::to_string(::getpid()) + "-" + std::to_string(attempt) +
                                  ".part";
    FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (file) {
      // The new file keeps the old one's permissions (a private file stays private).
      if (exists && ::fchmod(file.get(), info.st_mode & 07777) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return failedHere(error);
      }
      return PendingFile(destination, temporary, false);
    }
    if (errno != EEXIST || attempt >= 100) return failedHere(errno);
  }
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : destination_(std::move(other.destination_)),
      temporary_(std::move(other.temporary_)),
      direct_(other.direct_) {
  std::lock_guard lock(other.mu_);
  settled_ = std::exchange(other.settled_, true);
  committed_ = other.committed_;
}

Status PendingFile::commit() {
  std::lock_guard lock(mu_);
  if (settled_) return fail("the output was abandoned");
  if (direct_) {
    settled_ = committed_ = true;
    return {};
  }
  if (std::rename(temporary_.c_str(), destination_.c_str()) != 0) {
    return failWrap("replace " + destination_, systemError(errno));
  }
  settled_ = committed_ = true;
  return {};
}

bool PendingFile::abandon() noexcept {
  std::lock_guard lock(mu_);
  if (!settled_) {
    if (!direct_) ::unlink(temporary_.c_str());
    settled_ = true;
  }
  return committed_;
}

}  // namespace corvane::support
