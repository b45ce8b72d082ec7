/*
 * Checks the update server's info document and installs its version: first by patching the current
 * file, otherwise by a full gzip download. The result must match the info's SHA-256, and the swap
 * happens under a folder-wide install lock. fetch either uses an injected Requester or builds an
 * HTTPRequester, with tighter limits for documents than for downloads. installedPath_ and
 * installedVersion_ record what this run installed, so a later update replaces the same file and
 * patches from that version. The time of the next check is kept in a file beside the executable.
 */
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
#include "mendrel/guarded.h"
#include "mendrel/gunzip.h"
#include "mendrel/install_lock.h"
#include "mendrel/limits.h"
#include "mendrel/path_util.h"
#include "mendrel/replace.h"
#include "mendrel/url_escape.h"
#include "support/file_descriptor.h"
#include "support/system_error.h"
#include "support/text.h"

namespace mendrel {

using corvane::support::Error;
using corvane::support::fail;
using corvane::support::Result;
using corvane::support::Status;

namespace {

// Reads the closed-after-use stream of a fetch to its end within `limit`.
Result<Bytes> drain(Stream stream, std::size_t limit = kMaxDownloadBytes) {
  // The stream is closed whether or not the read succeeded.
  auto bytes = readAll(*stream, limit);
  stream->Close();
  return bytes;
}

// The old executable's content, the patch's input, read from the open file within the
// executable limit.
Result<Bytes> readOldFile(int fd, const std::string& path) {
  Bytes content;
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    const auto read = corvane::support::readFull(fd, buffer, sizeof buffer);
    if (!read) {
      return fail("read " + path + ": " + corvane::support::systemError(read.error()).message());
    }
    const std::size_t got = *read;
    if (got == 0) return content;
    // The size is checked before appending, so a file over kMaxExecutableBytes fails without
    // growing the buffer past the limit.
    if (content.size() + got > kMaxExecutableBytes) {
      return fail("read " + path + ": file is larger than " + std::to_string(kMaxExecutableBytes) +
                  " bytes");
    }
    content.insert(content.end(), buffer, buffer + got);
  }
}

std::string resolveLinks(const std::string& path) {
  char resolved[PATH_MAX];
  // If realpath fails, the path is returned as given, and the open in install reports the error
  // for it.
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

}  // namespace

const Error& ErrHashMismatch() {
  // One shared Error is built on first use and returned by reference to every caller.
  static const Error mismatch("new file hash mismatch after patch");
  return mismatch;
}

std::string Updater::infoURL() const {
  // Example: with ApiURL ending in a separator and CmdName "app", the result is ApiURL followed by
  // "app/<platform>.json", each part query-escaped.
  return ApiURL + queryEscape(CmdName) + "/" + queryEscape(kPlatform) + ".json";
}

std::string Updater::patchURL() const {
  // Once this run has installed an update, the file on disk is that version, so the patch must
  // start from it rather than from the running version.
  const std::string& from = installedVersion_.empty() ? CurrentVersion : installedVersion_;
  return DiffURL + queryEscape(CmdName) + "/" + queryEscape(from) + "/" +
         queryEscape(Info.Version) + "/" + queryEscape(kPlatform);
}

std::string Updater::binURL() const {
  return BinURL + queryEscape(CmdName) + "/" + queryEscape(Info.Version) + "/" +
         queryEscape(kPlatform) + ".gz";
}

Result<Stream> Updater::fetch(const std::string& url, Resource kind) {
  Result<Stream> stream;
  // An injected Requester gets no abort token or limits from here; the built-in one gets Abort
  // and, for documents, the shorter timeout and smaller body limit.
  if (Requester) {
    stream = Requester->Fetch(url);
  } else {
    HTTPOptions options;
    options.abort = Abort;
    if (kind == Resource::Document) {
      options.transferTimeout = kDocumentTimeout;
      options.maxBodyBytes = kMaxDocumentBytes;
    }
    stream = HTTPRequester(std::move(options)).Fetch(url);
  }
  if (!stream) return stream;
  // A successful fetch that hands back a null stream is turned into an error before anyone
  // dereferences it.
  if (!*stream) return fail("Fetch was expected to return non-nil ReadCloser");
  return stream;
}

Status Updater::fetchInfo() {
  auto stream = fetch(infoURL(), Resource::Document);
  if (!stream) return std::unexpected(stream.error());
  auto document = drain(std::move(*stream), kMaxDocumentBytes);
  if (!document) return std::unexpected(document.error());
  // The bytes are viewed as text without copying; document lives until this function returns.
  const std::string_view text(reinterpret_cast<const char*>(document->data()), document->size());
  if (auto decoded = decodeInfo(text, Info); !decoded) return decoded;
  // A SHA-256 digest is 32 bytes; a value of any other length, an empty one for example, fails
  // here.
  if (Info.Sha256.size() != 32) return fail("bad cmd hash in info");
  return {};
}

Result<Bytes> Updater::fetchAndApplyPatch(std::span<const std::uint8_t> old) {
  auto stream = fetch(patchURL(), Resource::Download);
  if (!stream) return std::unexpected(stream.error());
  auto patch = drain(std::move(*stream));
  if (!patch) return patch;
  // The patched result is capped at the executable limit, just as the patch itself is capped at
  // the download limit.
  return applyPatch(old, *patch, kMaxExecutableBytes);
}

Result<Bytes> Updater::fetchAndVerifyPatch(std::span<const std::uint8_t> old) {
  auto bytes = fetchAndApplyPatch(old);
  if (!bytes) return bytes;
  if (!verifySha(*bytes, Info.Sha256)) return fail(ErrHashMismatch());
  return bytes;
}

Result<Bytes> Updater::fetchBin() {
  auto stream = fetch(binURL(), Resource::Download);
  if (!stream) return std::unexpected(stream.error());
  auto compressed = drain(std::move(*stream));
  if (!compressed) return compressed;
  // The compressed body is bounded by the download limit, and the unpacked file by the executable
  // limit.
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
    // The path is only looked up so that a program unable to find its own executable fails before
    // touching the network.
    if (auto path = executablePath(); !path) return std::unexpected(path.error());
    if (auto fetched = fetchInfo(); !fetched) return std::unexpected(fetched.error());
    // Any version other than the running one counts as available, because the comparison is exact
    // string equality. No update is reported as an empty string.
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
  // After an update of this run the running executable's path names the removed old
  // file; the executable's own name is where that update put the new one.
  const std::string target = installedPath_.empty() ? *path : installedPath_;
  if (auto fetched = fetchInfo(); !fetched) return fetched;
  // The same version means there is nothing to do, and the install lock is never taken.
  if (Info.Version == CurrentVersion) return {};

  // Two copies of the program started from one folder must not replace its executable
  // at the same time; the second waits for the first and then finds its work done.
  auto lock = lockInstall(getExecRelativeDir(Dir), Abort, Logger);
  if (!lock) return std::unexpected(lock.error());
  return install(target);
}

Status Updater::install(const std::string& target) {
  const std::string resolved = resolveLinks(target);
  corvane::support::FileDescriptor oldFile(::open(resolved.c_str(), O_RDONLY | O_CLOEXEC));
  if (!oldFile) {
    return fail("open " + resolved + ": " + corvane::support::systemError(errno).message());
  }
  Result<Bytes> old = readOldFile(oldFile.get(), resolved);
  // The descriptor is closed before any network work begins.
  oldFile.reset();
  // The published file may already be in place: installed earlier in this run, or by
  // another copy of the program while this one waited for the lock.
  if (old && verifySha(*old, Info.Sha256)) {
    installedPath_ = target;
    installedVersion_ = Info.Version;
    if (OnSuccessfulUpdate) OnSuccessfulUpdate();
    return {};
  }
  // Any failure of the patch path (the old file unreadable, the patch missing or corrupt,
  // a wrong result) is dropped in favour of the full download.
  Result<Bytes> bytes = old ? fetchAndVerifyPatch(*old) : std::move(old);
  if (!bytes) bytes = fetchAndVerifyFullBin();
  if (!bytes) return std::unexpected(bytes.error());

  MemoryStream verified(std::move(*bytes));
  const ReplaceOutcome outcome = fromStream(verified, target, Files ? *Files : *realFileOps());
  // A recovery error means the executable is left under the old file's name, so both messages are
  // quoted together.
  if (outcome.recoveryError) {
    return fail("update and recovery errors: " +
                corvane::support::quote(outcome.error ? outcome.error->message() : "") + " " +
                corvane::support::quote(outcome.recoveryError->message()));
  }
  if (outcome.error) return std::unexpected(*outcome.error);
  // Recorded so that the next update in this run replaces the same name and patches from this
  // version.
  installedPath_ = target;
  installedVersion_ = Info.Version;
  if (OnSuccessfulUpdate) OnSuccessfulUpdate();
  return {};
}

std::string Updater::getExecRelativeDir(const std::string& relative) const {
  auto path = executablePath();
  // When the executable's path is unknown, the folder falls back to the working folder.
  const std::string folder = path ? dirName(*path) : ".";
  return joinPath(folder, relative);
}

std::string Updater::checkTimePath() const {
  // Dir is joined to "cktime" without a separator, so it must end with one to name a file inside
  // that folder.
  return getExecRelativeDir(Dir + "cktime");
}

TimePoint Updater::NextUpdate() {
  return readTime(checkTimePath());
}

bool Updater::SetUpdateTime() {
  long extra = 0;
  if (RandomizeTime > 0) {
    // Each thread seeds its generator once and reuses it afterwards.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    // The range is inclusive: with CheckTime 24 and RandomizeTime 6, the next check falls between
    // 24 and 30 hours from now.
    extra = std::uniform_int_distribution<long>(0, RandomizeTime)(generator);
  }
  const auto next = std::chrono::system_clock::now() + std::chrono::hours{CheckTime + extra};
  return writeTime(checkTimePath(), next);
}

void Updater::ClearUpdateState() {
  (void)::unlink(checkTimePath().c_str());
}

bool Updater::WantUpdate() {
  // Versions named "dev" never update, and this test comes before ForceCheck, so it wins over it.
  if (CurrentVersion == "dev") return false;
  if (ForceCheck) return true;
  return NextUpdate() <= std::chrono::system_clock::now();
}

Status Updater::BackgroundRun() {
  return guarded([&]() -> Status {
    if (auto made = makeFolders(getExecRelativeDir(Dir)); !made) return made;
    if (!WantUpdate()) return {};
    // Writability is checked before the time is recorded, so a folder that cannot be written
    // leaves the check due.
    if (auto writable = canUpdate(Files ? *Files : *realFileOps()); !writable) return writable;
    (void)SetUpdateTime();
    return update();
  });
}

}  // namespace mendrel
