#include "common/error.hpp"

#include <utility>

namespace ornika {
namespace {

class TextError final : public ErrorValue {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  [[nodiscard]] std::string Error() const override { return text_; }

 private:
  std::string text_;
};

}  // namespace

Error NewError(std::string text) { return std::make_shared<const TextError>(std::move(text)); }

const Error ErrorTSEIsNotLocked = NewError("TSE is not locked");
const Error ErrorInvalidToken = NewError("Session token not valid");

}  // namespace ornika
