// Writing a whole buffer to a file descriptor: ::write may take only part of it, or be interrupted
// by a signal before writing anything.
#pragma once

#include <cstddef>
#include <string_view>

namespace ornika {

// Writes all of `data` to `fd`, again after a partial write or an interruption. Returns 0 once all
// is written, else the error number of the write that failed. `written` (when given) receives the
// number of bytes written either way.
[[nodiscard]] int WriteAll(int fd, std::string_view data, std::size_t* written = nullptr) noexcept;

}  // namespace ornika
