/*
 * Books the bytes of unsent answers against a server total and a count per connection, both
 * changed together under the budget's mutex. A request reserves through its connection's account;
 * the reservation it gets keeps that account, and through it the budget, alive. Shrinking,
 * overwriting or destroying the reservation returns bytes to the budget, which wakes waiting
 * requests.
 */
#include "http/answer_budget.hpp"

#include <utility>

#include "common/format.hpp"
#include "logging/logger.hpp"

namespace ornika {

// The source is left with zero bytes, so its destructor gives nothing back twice.
AnswerReservation::AnswerReservation(AnswerReservation&& other) noexcept
    : account_(std::move(other.account_)), bytes_(std::exchange(other.bytes_, 0)) {}

AnswerReservation& AnswerReservation::operator=(AnswerReservation&& other) noexcept {
  // What was held goes back before it is overwritten; a move onto itself must not release its own
  // bytes.
  if (this != &other) {
    Release();
    account_ = std::move(other.account_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void AnswerReservation::ShrinkTo(std::size_t bytes) {
  // Never grows: from 100 bytes, 30 gives back 70, while 120 changes nothing.
  if (!account_ || bytes >= bytes_) return;
  account_->budget_->Release(*account_, bytes_ - bytes);
  bytes_ = bytes;
}

void AnswerReservation::Release() {
  if (auto account = std::exchange(account_, nullptr); account && bytes_ != 0) {
    account->budget_->Release(*account, bytes_);
  }
  bytes_ = 0;
}

std::shared_ptr<AnswerBudget> AnswerBudget::New(Options options) {
  return std::shared_ptr<AnswerBudget>(new AnswerBudget(std::move(options)));
}

std::shared_ptr<AnswerAccount> AnswerBudget::NewAccount() {
  return std::make_shared<AnswerAccount>(shared_from_this());
}

std::size_t AnswerBudget::Held() const {
  const std::lock_guard lock(mutex_);
  return held_;
}

std::size_t AnswerBudget::Waiting() const {
  const std::lock_guard lock(mutex_);
  return waiting_;
}

// Each limit is waived while its own count is zero, but both must pass: with limits of 100 and
// 150, an idle connection's 120 bytes fit at a total of 0, not at 40.
bool AnswerBudget::Fits(const AnswerAccount& account, std::size_t bytes) const {
  const bool connectionRoom = account.held_ == 0 || account.held_ + bytes <= options_.perConnectionBytes;
  const bool serverRoom = held_ == 0 || held_ + bytes <= options_.totalBytes;
  return connectionRoom && serverRoom;
}

std::optional<AnswerReservation> AnswerBudget::Reserve(const std::shared_ptr<AnswerAccount>& account, std::size_t bytes,
                                                       std::stop_token cancel) {
  {
    std::unique_lock lock(mutex_);
    if (!Fits(*account, bytes) && options_.maxWait.count() > 0) {
      ++waiting_;
      roomMade_.wait_for(lock, cancel, options_.maxWait, [&] { return Fits(*account, bytes); });
      --waiting_;
    }
    // Checked again under the same lock, since the wait also ends on time-out or cancellation.
    if (Fits(*account, bytes)) {
      held_ += bytes;
      account->held_ += bytes;
      return AnswerReservation(account, bytes);
    }
  }
  if (const auto heldBack = refusedLog_.Allow()) {
    log.Error(
        "HTTPS server: no room within {} for an answer of {} bytes (answers hold at most {} bytes, {} per "
        "connection): answering 503 ({} such events not logged before)",
        ShortDuration(options_.maxWait), bytes, options_.totalBytes, options_.perConnectionBytes, *heldBack);
  }
  return std::nullopt;
}

void AnswerBudget::Release(AnswerAccount& account, std::size_t bytes) {
  bool returnMemory = false;
  {
    const std::lock_guard lock(mutex_);
    held_ -= bytes;
    account.held_ -= bytes;
    givenBack_ += bytes;
    if (held_ == 0 && givenBack_ >= options_.returnAfterBytes && options_.returnMemory) {
      givenBack_ = 0;
      returnMemory = true;
    }
  }
  // Waiters differ in size and connection, so a single wake-up could pick one that still does not
  // fit.
  roomMade_.notify_all();
  if (returnMemory) options_.returnMemory();
}

std::optional<AnswerReservation> AnswerAccount::Reserve(std::size_t bytes, std::stop_token cancel) {
  return budget_->Reserve(shared_from_this(), bytes, std::move(cancel));
}

std::size_t AnswerAccount::Held() const {
  const std::lock_guard lock(budget_->mutex_);
  return held_;
}

}  // namespace ornika
