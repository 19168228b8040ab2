// Text at the Windows API boundary: the application keeps UTF-8, the API takes UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace marvane::platform::win32 {

std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// The text of a Windows error code ("Acesso negado." and the like), without the trailing line break.
std::string errorText(unsigned long code);
// The text of GetLastError().
std::string lastErrorText();

}  // namespace marvane::platform::win32
