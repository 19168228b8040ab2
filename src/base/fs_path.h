// std::filesystem paths from and to the application's path text, which is UTF-8 everywhere. mingw's
// libstdc++ reads a plain std::string path in the ANSI code page, so on Windows a folder with an
// accent (a user named João) would name another file; every path made from text, or shown as text,
// goes through these two. On Linux both are plain copies.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace marvane {

inline std::filesystem::path fsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string pathText(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace marvane
