#include "mendrel/replace.h"

#include "mendrel/executable_path.h"
#include "mendrel/limits.h"
#include "mendrel/path_util.h"

namespace mendrel {

using corvane::support::Status;

std::string newFilePath(const std::string& executable) {
  std::string name = ".";
  name += baseName(executable);
  name += ".new";
  return joinPath(dirName(executable), name);
}

std::string oldFilePath(const std::string& executable) {
  std::string name = ".";
  name += baseName(executable);
  name += ".old";
  return joinPath(dirName(executable), name);
}

ReplaceOutcome fromStream(ReadCloser& stream, const std::string& executable, FileOps& files) {
  auto bytes = readAll(stream, kMaxExecutableBytes);
  if (!bytes) return {bytes.error(), std::nullopt};

  const std::string newPath = newFilePath(executable);
  if (auto written = files.writeFile(newPath, *bytes, 0755); !written) {
    return {written.error(), std::nullopt};
  }
  const std::string oldPath = oldFilePath(executable);
  // A leftover from an earlier run would make the move aside fail on some systems;
  // it is of no use any more.
  (void)files.remove(oldPath);
  if (auto aside = files.rename(executable, oldPath); !aside) {
    return {aside.error(), std::nullopt};
  }
  if (auto into = files.rename(newPath, executable); !into) {
    auto back = files.rename(oldPath, executable);
    (void)files.syncFolder(dirName(executable));
    if (!back) return {into.error(), back.error()};
    return {into.error(), std::nullopt};
  }
  // The running process keeps its now unlinked image; the file is not needed.
  (void)files.remove(oldPath);
  // The swap is done whatever the flush says; it only decides how soon it is on disk.
  (void)files.syncFolder(dirName(executable));
  return {};
}

Status canUpdate(FileOps& files) {
  auto executable = executablePath();
  if (!executable) return std::unexpected(executable.error());
  const std::string newPath = newFilePath(*executable);
  if (auto created = files.writeFile(newPath, {}, 0755); !created) return created;
  (void)files.remove(newPath);
  return {};
}

}  // namespace mendrel
