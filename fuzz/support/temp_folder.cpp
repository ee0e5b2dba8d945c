/*
 * Gives the process one scratch folder and writes files, aborting when either fails.
 */
#include "support/temp_folder.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "support/fuzz_check.hpp"

namespace ornika::fuzz {
namespace {

class Folder {
 public:
  Folder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/ornika-fuzz-XXXXXX";
    // mkdtemp replaces the six X characters in place, so path_ is taken from the pattern only
    // afterwards.
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr, "cannot create a temporary folder");
    path_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  [[nodiscard]] const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

const std::string& ProcessTempFolder() {
  // A failed check aborts without running static destructors, so the folder then stays behind.
  static const Folder folder;
  return folder.Path();
}

void WriteFileOrDie(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes, so a late write error is seen by the check below.
  out.close();
  FUZZ_CHECK(out.good(), "cannot write " + path);
}

}  // namespace ornika::fuzz
