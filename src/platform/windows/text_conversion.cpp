/*
 * Converts between UTF-8 and UTF-16 in two passes. The first system call, given no buffer, returns
 * the needed length in code units; the string is sized to it and the second call fills it. Empty
 * input returns early, since a zero length makes the call fail.
 */
#include "platform/windows/windows_api.hpp"

namespace zv::platform::windows {

std::wstring to_wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), units);
  return wide;
}

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                  nullptr, nullptr);
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), bytes,
                      nullptr, nullptr);
  return utf8;
}

}  // namespace zv::platform::windows
