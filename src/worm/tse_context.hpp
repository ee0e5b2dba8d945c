// The TSE context over the TSE library: NewWormContext opens the TSE at a mount point, and the
// context it returns makes one library call (or one information read and one query) per
// operation. Whatever the library hands out is copied before the library's memory is released;
// every library failure comes back as an error of kind TSELibrary carrying the library's code.
#pragma once

#include <memory>
#include <string>

#include "common/error.hpp"
#include "logging/logger.hpp"
#include "worm/context.hpp"

namespace ornika {

// Opens the TSE mounted at `path` (passed to the library unchanged). The context writes its log
// lines to `logger`, which must outlive it. Fails with the TSELibrary error "Worm init failed" and the
// library's code.
[[nodiscard]] Result<std::unique_ptr<TSEContext>> NewWormContext(const std::string& path, Logger& logger);

// The TSE library's version text; empty when the library gives none. Never fails.
std::string GetLibraryVersion();

}  // namespace ornika
