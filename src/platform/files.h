// Files and folders, written with owner-only permissions.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "base/error.h"

namespace marvane::platform {

Result<std::string> readFile(const std::string& path);

// The one writer of the application's files. It replaces the file at path with data as a whole:
//   1. a new temporary file with a unique name is created in the same folder (mode `mode`,
//      owner-only by default), so writers of the same target never share one;
//   2. the data is written to it and flushed to the disk (fsync);
//   3. it is renamed over path, and the folder is flushed so that the rename itself survives a
//      power loss.
// Guarantees: a reader (or a crash at any moment) sees either the old content or the new one in
// full, never a mix or a truncated file; concurrent writers of one path each replace the file
// whole, the last rename wins; on any failure the temporary file is removed and the old file is left
// as it was. Any thread may call it.
// Not guaranteed: the owner and mode of an existing target are not kept (the new file has `mode`); a
// symbolic link at path is replaced by the file, not followed; it is slow (two fsync calls), so it is
// meant for small files written now and then, not for logs.
Status writeFileAtomic(const std::string& path, std::string_view data, unsigned mode = 0600);
// The same writer (kept for existing callers).
inline Status writeFile(const std::string& path, std::string_view data) { return writeFileAtomic(path, data); }

// Creates the folder and its parents. Only the folders it creates get owner-only permissions (0700);
// folders that already exist keep theirs.
Status mkdirAll(const std::string& path);
Status removeFile(const std::string& path);
// Moves a file over another, replacing it.
Status renameFile(const std::string& from, const std::string& to);
bool fileExists(const std::string& path);
// Whether path is a regular file (after links) that someone may execute, told from its status alone.
bool isExecutableFile(const std::string& path);
// The size of a file, or -1 when it cannot be told.
long long fileSize(const std::string& path);
// std::fopen for a UTF-8 path (Windows takes the path as UTF-16); nullptr on failure, errno set.
std::FILE* openFile(const std::string& path, const char* mode);

// An append-only file opened (created or truncated, mode 0600) for the log.
class LogFile {
 public:
  static Result<LogFile*> open(const std::string& path);  // kept for the life of the process
  void write(std::string_view text);
 private:
  explicit LogFile(int fd) : fd_(fd) {}
  int fd_;
};

std::string getenv(const char* name);  // empty when unset
std::string homeDir();
std::string executablePath();
std::string dirName(const std::string& path);
std::string joinPath(const std::string& a, const std::string& b);
// An absolute form of path: a relative one is taken from the current folder and "." and ".." parts
// are folded away (without following links). An empty path stays empty.
std::string absolutePath(const std::string& path);
// The per-user runtime folder: $XDG_RUNTIME_DIR, or /tmp when unset.
std::string runtimeDir();

}  // namespace marvane::platform
