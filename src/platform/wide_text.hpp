// Text between the service (UTF-8) and the Windows API (UTF-16), and the system's error codes as
// the errno values that the service's messages use. Windows only.
#pragma once

#include <optional>
#include <string>

namespace ornika::platform {

// The UTF-16 form of UTF-8 `text`; none when `text` is not valid UTF-8.
[[nodiscard]] std::optional<std::wstring> WideFromUTF8(const std::string& text);
// The UTF-8 form of UTF-16 `text` (an unpaired surrogate becomes U+FFFD).
[[nodiscard]] std::string UTF8FromWide(const std::wstring& text);
// The errno value for a Windows error code (GetLastError); EIO for one without a counterpart.
[[nodiscard]] int ErrnoFromWindowsError(unsigned long error);

}  // namespace ornika::platform
