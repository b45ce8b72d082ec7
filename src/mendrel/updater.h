// The lower half of self-updating: asks the update server which release is published,
// obtains the new executable (as a bsdiff patch against the running file, or whole as a
// gzip download), verifies it against the published SHA-256 digest and puts it in place
// of the running executable. It never restarts the program and holds no lock: its owner
// must not use one Updater from two threads at once.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "mendrel/check_time.h"
#include "mendrel/file_ops.h"
#include "mendrel/release_info.h"
#include "mendrel/requester.h"

namespace mendrel {

// The platform key under which releases are published.
inline constexpr std::string_view kPlatform = "linux-amd64";

// The one error that reports a failed digest check, for the patch and the download alike.
const corvane::support::Error& ErrHashMismatch();

class Updater {
 public:
  std::string CurrentVersion;
  std::string ApiURL;   // base of the release information, ends in "/"
  std::string CmdName;  // the program's name on the update server
  std::string BinURL;   // base of the full executables, ends in "/"
  std::string DiffURL;  // base of the patches, ends in "/"
  std::string Dir;      // state folder, relative to the executable's folder, ends in "/"
  bool ForceCheck = false;
  long CheckTime = 0;      // hours until the next scheduled check
  long RandomizeTime = 0;  // largest extra random delay in hours; not negative
  std::shared_ptr<mendrel::Requester> Requester;  // none: the built-in HTTPRequester
  mendrel::Info Info;
  std::function<void()> OnSuccessfulUpdate;
  // The file system the replacement acts on; none: the real one. Tests put a failing
  // one here.
  std::shared_ptr<FileOps> Files;
  // Requesting a stop ends a transfer in progress (the built-in fetcher) and a wait
  // for another copy's installation.
  std::stop_token Abort;
  // Where the updater says that it waits for another copy; none: not said.
  std::function<void(std::string_view)> Logger;

  // The published version when it differs from CurrentVersion, else "".
  corvane::support::Result<std::string> UpdateAvailable();
  // Fetches, verifies and installs the published release when it differs.
  corvane::support::Status Update();

  // The scheduled check: when due, proves the folder writable, schedules the next
  // check and updates.
  corvane::support::Status BackgroundRun();
  bool WantUpdate();
  TimePoint NextUpdate();
  bool SetUpdateTime();
  void ClearUpdateState();

  // The addresses of the three resources for the published version; the patch leads
  // from the version in the executable's file (see installedVersion).
  std::string infoURL() const;
  std::string patchURL() const;
  std::string binURL() const;

  // What an update of this run put in place: the file (the executable's own name, which
  // the running executable's path no longer shows once the old file is gone) and its
  // version. Empty until then. A later update patches that file, from that version.
  const std::string& installedPath() const { return installedPath_; }
  const std::string& installedVersion() const { return installedVersion_; }

 private:
  enum class Resource { Document, Download };
  corvane::support::Result<Stream> fetch(const std::string& url, Resource kind);
  corvane::support::Status fetchInfo();
  corvane::support::Result<Bytes> fetchAndVerifyPatch(std::span<const std::uint8_t> old);
  corvane::support::Result<Bytes> fetchAndApplyPatch(std::span<const std::uint8_t> old);
  corvane::support::Result<Bytes> fetchAndVerifyFullBin();
  corvane::support::Result<Bytes> fetchBin();
  std::string getExecRelativeDir(const std::string& relative) const;
  std::string checkTimePath() const;
  corvane::support::Status update();
  corvane::support::Status install(const std::string& target);

  std::string installedPath_;
  std::string installedVersion_;
};

}  // namespace mendrel
