#include "mendrel/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>

#include "mendrel/bspatch.h"
#include "mendrel/digest.h"
#include "mendrel/executable_path.h"
#include "mendrel/gunzip.h"
#include "mendrel/limits.h"
#include "mendrel/path_util.h"
#include "mendrel/replace.h"
#include "mendrel/text_util.h"
#include "mendrel/url_escape.h"
#include "support/system_error.h"
#include "support/text.h"

namespace mendrel {

using corvane::support::Error;
using corvane::support::fail;
using corvane::support::Result;
using corvane::support::Status;

namespace {

// Reads the closed-after-use stream of a fetch to its end within the download limit.
Result<Bytes> drain(Stream stream) {
  auto bytes = readAll(*stream, kMaxDownloadBytes);
  stream->Close();
  return bytes;
}

// The old executable's content, the patch's input, read from the open file within the
// executable limit.
Result<Bytes> readOldFile(int fd, const std::string& path) {
  Bytes content;
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      return fail("read " + path + ": " + corvane::support::systemError(errno).message());
    if (got == 0) return content;
    if (content.size() + static_cast<std::size_t>(got) > kMaxExecutableBytes) {
      return fail("read " + path + ": file is larger than " + std::to_string(kMaxExecutableBytes) +
                  " bytes");
    }
    content.insert(content.end(), buffer, buffer + got);
  }
}

std::string resolveLinks(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

}  // namespace

const Error& ErrHashMismatch() {
  static const Error mismatch("new file hash mismatch after patch");
  return mismatch;
}

std::string Updater::infoURL() const {
  return ApiURL + queryEscape(CmdName) + "/" + queryEscape(kPlatform) + ".json";
}

std::string Updater::patchURL() const {
  return DiffURL + queryEscape(CmdName) + "/" + queryEscape(CurrentVersion) + "/" +
         queryEscape(Info.Version) + "/" + queryEscape(kPlatform);
}

std::string Updater::binURL() const {
  return BinURL + queryEscape(CmdName) + "/" + queryEscape(Info.Version) + "/" +
         queryEscape(kPlatform) + ".gz";
}

Result<Stream> Updater::fetch(const std::string& url) {
  Result<Stream> stream = Requester ? Requester->Fetch(url) : HTTPRequester().Fetch(url);
  if (!stream) return stream;
  if (!*stream) return fail("Fetch was expected to return non-nil ReadCloser");
  return stream;
}

Status Updater::fetchInfo() {
  auto stream = fetch(infoURL());
  if (!stream) return std::unexpected(stream.error());
  auto document = drain(std::move(*stream));
  if (!document) return std::unexpected(document.error());
  const std::string_view text(reinterpret_cast<const char*>(document->data()), document->size());
  if (auto decoded = decodeInfo(text, Info); !decoded) return decoded;
  if (Info.Sha256.size() != 32) return fail("bad cmd hash in info");
  return {};
}

Result<Bytes> Updater::fetchAndApplyPatch(std::span<const std::uint8_t> old) {
  auto stream = fetch(patchURL());
  if (!stream) return std::unexpected(stream.error());
  auto patch = drain(std::move(*stream));
  if (!patch) return patch;
  return applyPatch(old, *patch, kMaxExecutableBytes);
}

Result<Bytes> Updater::fetchAndVerifyPatch(std::span<const std::uint8_t> old) {
  auto bytes = fetchAndApplyPatch(old);
  if (!bytes) return bytes;
  if (!verifySha(*bytes, Info.Sha256)) return fail(ErrHashMismatch());
  return bytes;
}

Result<Bytes> Updater::fetchBin() {
  auto stream = fetch(binURL());
  if (!stream) return std::unexpected(stream.error());
  auto compressed = drain(std::move(*stream));
  if (!compressed) return compressed;
  return gunzip(*compressed, kMaxExecutableBytes);
}

Result<Bytes> Updater::fetchAndVerifyFullBin() {
  auto bytes = fetchBin();
  if (!bytes) return bytes;
  if (!verifySha(*bytes, Info.Sha256)) return fail(ErrHashMismatch());
  return bytes;
}

Result<std::string> Updater::UpdateAvailable() {
  return guarded([&]() -> Result<std::string> {
    if (auto path = executablePath(); !path) return std::unexpected(path.error());
    if (auto fetched = fetchInfo(); !fetched) return std::unexpected(fetched.error());
    if (Info.Version == CurrentVersion) return std::string();
    return Info.Version;
  });
}

Status Updater::Update() {
  return guarded([&] { return update(); });
}

Status Updater::update() {
  auto path = executablePath();
  if (!path) return std::unexpected(path.error());
  const std::string resolved = resolveLinks(*path);
  if (auto fetched = fetchInfo(); !fetched) return fetched;
  if (Info.Version == CurrentVersion) return {};

  const int oldFile = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC);
  if (oldFile < 0)
    return fail("open " + resolved + ": " + corvane::support::systemError(errno).message());
  // Any failure of the patch path (the old file unreadable, the patch missing or corrupt,
  // a wrong result) is dropped in favour of the full download.
  Result<Bytes> bytes = readOldFile(oldFile, resolved);
  if (bytes) bytes = fetchAndVerifyPatch(*bytes);
  if (!bytes) bytes = fetchAndVerifyFullBin();
  ::close(oldFile);
  if (!bytes) return std::unexpected(bytes.error());

  MemoryStream verified(std::move(*bytes));
  const ReplaceOutcome outcome = fromStream(verified, Files ? *Files : *realFileOps());
  if (outcome.recoveryError) {
    return fail("update and recovery errors: " +
                corvane::support::quote(outcome.error ? outcome.error->message() : "") + " " +
                corvane::support::quote(outcome.recoveryError->message()));
  }
  if (outcome.error) return std::unexpected(*outcome.error);
  if (OnSuccessfulUpdate) OnSuccessfulUpdate();
  return {};
}

std::string Updater::getExecRelativeDir(const std::string& relative) const {
  auto path = executablePath();
  const std::string folder = path ? dirName(*path) : ".";
  return joinPath(folder, relative);
}

std::string Updater::checkTimePath() const {
  return getExecRelativeDir(Dir + "cktime");
}

TimePoint Updater::NextUpdate() {
  return readTime(checkTimePath());
}

bool Updater::SetUpdateTime() {
  long extra = 0;
  if (RandomizeTime > 0) {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    extra = std::uniform_int_distribution<long>(0, RandomizeTime)(generator);
  }
  const auto next = std::chrono::system_clock::now() + std::chrono::hours{CheckTime + extra};
  return writeTime(checkTimePath(), next);
}

void Updater::ClearUpdateState() {
  (void)::unlink(checkTimePath().c_str());
}

bool Updater::WantUpdate() {
  if (CurrentVersion == "dev") return false;
  if (ForceCheck) return true;
  return NextUpdate() <= std::chrono::system_clock::now();
}

Status Updater::BackgroundRun() {
  return guarded([&]() -> Status {
    const std::string folder = getExecRelativeDir(Dir);
    // Every missing parent is made, as "mkdir -p" does.
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
      const std::string prefix = folder.substr(0, slash);
      if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
        return fail("mkdir " + prefix + ": " + corvane::support::systemError(errno).message());
      }
      if (slash == std::string::npos) break;
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      return fail("mkdir " + folder + ": not a directory");
    }
    if (!WantUpdate()) return {};
    if (auto writable = canUpdate(Files ? *Files : *realFileOps()); !writable) return writable;
    (void)SetUpdateTime();
    return update();
  });
}

}  // namespace mendrel
