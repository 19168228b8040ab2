// Files and folders on Windows: the same guarantees as on Linux (a file replaced whole through a
// temporary in the same folder, flushed, then moved over the target), through the wide API so any
// user name or folder works. Permissions come from the folder: the per-user data folder is private
// to its user by default.
#include "platform/files.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/crypto.h"
#include "platform/win32/wide.h"

namespace marvane::platform {
namespace {

using win32::lastErrorText;
using win32::narrow;
using win32::wide;

Error sysError(const std::string& what) { return Error(what + ": " + lastErrorText()); }

bool isSeparator(char c) { return c == '/' || c == '\\'; }

size_t lastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

Status writeAllTo(HANDLE h, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, data.data(), chunk, &written, nullptr)) return fail(sysError("write " + name));
    data.remove_prefix(written);
  }
  return {};
}

std::string randomSuffix() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string raw = randomBytes(6).value_or(std::to_string(GetTickCount64()));
  std::string out;
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Moves a file over another. Another program (a file follower, an indexer, an antivirus scanner)
// may have the target open for a moment, which makes the move fail with a sharing or access error:
// it is tried again for about half a second before giving up.
bool moveOver(const std::string& from, const std::string& to) {
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return true;
    DWORD err = GetLastError();
    if (attempt >= 10 || (err != ERROR_SHARING_VIOLATION && err != ERROR_ACCESS_DENIED && err != ERROR_LOCK_VIOLATION))
      return false;
    Sleep(50);
    SetLastError(err);
  }
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(sysError("open " + path));
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      Error e = sysError("read " + path);
      CloseHandle(h);
      return fail(e);
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  CloseHandle(h);
  return out;
}

Status writeFileAtomic(const std::string& path, std::string_view data, unsigned /*mode*/) {
  const std::string dir = dirName(path);
  const size_t sep = lastSeparator(path);
  const std::string base = sep == std::string::npos ? path : path.substr(sep + 1);
  HANDLE h = INVALID_HANDLE_VALUE;
  std::string tmp;
  for (int attempt = 0; attempt < 8 && h == INVALID_HANDLE_VALUE; ++attempt) {
    tmp = joinPath(dir, "." + base + ".tmp-" + randomSuffix());
    h = CreateFileW(wide(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) return fail(sysError("create temporary file for " + path));
  Status st = writeAllTo(h, data, tmp);
  if (st && !FlushFileBuffers(h)) st = fail(sysError("flush " + tmp));
  CloseHandle(h);
  // The hidden mark belongs to the temporary only.
  if (st) SetFileAttributesW(wide(tmp).c_str(), FILE_ATTRIBUTE_NORMAL);
  if (st && !moveOver(tmp, path)) st = fail(sysError("rename " + tmp));
  if (!st) DeleteFileW(wide(tmp).c_str());
  return st;
}

Status mkdirAll(const std::string& path) {
  if (path.empty()) return fail("mkdir: caminho vazio");
  // Every prefix ending before a separator (a drive such as "C:" is not a folder to create), then the
  // whole path; the existing ones are left alone.
  std::vector<std::string> prefixes;
  for (size_t i = 1; i < path.size(); ++i)
    if (isSeparator(path[i]) && !isSeparator(path[i - 1]) && !(i == 2 && path[1] == ':'))
      prefixes.push_back(path.substr(0, i));
  prefixes.push_back(path);
  for (const auto& p : prefixes) {
    if (p.size() == 2 && p[1] == ':') continue;
    if (CreateDirectoryW(wide(p).c_str(), nullptr)) continue;
    DWORD err = GetLastError();
    if (err != ERROR_ALREADY_EXISTS && err != ERROR_ACCESS_DENIED) return fail(sysError("mkdir " + p));
    DWORD attrs = GetFileAttributesW(wide(p).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return fail("mkdir " + p + ": " + win32::errorText(err));
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return fail("mkdir " + p + ": não é uma pasta");
  }
  return {};
}

Status removeFile(const std::string& path) {
  if (!DeleteFileW(wide(path).c_str())) {
    DWORD err = GetLastError();
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) return fail(sysError("remove " + path));
  }
  return {};
}

Status renameFile(const std::string& from, const std::string& to) {
  if (!moveOver(from, to)) return fail(sysError("rename " + from));
  return {};
}

bool fileExists(const std::string& path) { return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool isExecutableFile(const std::string& path) {
  DWORD attrs = GetFileAttributesW(wide(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) return false;
  if (path.size() < 4) return false;
  std::string ext = path.substr(path.size() - 4);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".exe";
}

long long fileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::FILE* openFile(const std::string& path, const char* mode) {
  return _wfopen(wide(path).c_str(), wide(mode).c_str());
}

Result<LogFile*> LogFile::open(const std::string& path) {
  HANDLE h = CreateFileW(wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(sysError("open " + path));
  // The handle travels in the descriptor slot of the portable class.
  return new LogFile(static_cast<int>(reinterpret_cast<intptr_t>(h)));
}

void LogFile::write(std::string_view text) {
  (void)writeAllTo(reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd_)), text, "log");
}

std::string getenv(const char* name) {
  const wchar_t* v = _wgetenv(wide(name).c_str());
  return v ? narrow(v) : std::string();
}

std::string homeDir() {
  std::string h = getenv("USERPROFILE");
  return h.empty() ? getenv("HOMEDRIVE") + getenv("HOMEPATH") : h;
}

std::string executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return narrow(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

std::string dirName(const std::string& path) {
  auto pos = lastSeparator(path);
  if (pos == std::string::npos) return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
  if (pos == 0) return path.substr(0, 1);
  if (pos == 2 && path[1] == ':') return path.substr(0, 3);  // "C:\"
  return path.substr(0, pos);
}

std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (isSeparator(a.back())) return a + b;
  return a + "\\" + b;
}

std::string absolutePath(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  auto abs = std::filesystem::absolute(std::filesystem::path(wide(path)), ec);
  if (ec) return path;
  std::string out = narrow(abs.lexically_normal().wstring());
  if (out.size() > 3 && isSeparator(out.back())) out.pop_back();
  return out;
}

std::string runtimeDir() {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  std::string d = n ? narrow(std::wstring_view(buf, n)) : std::string("C:\\Windows\\Temp\\");
  if (d.size() > 3 && isSeparator(d.back())) d.pop_back();
  return d;
}

}  // namespace marvane::platform
