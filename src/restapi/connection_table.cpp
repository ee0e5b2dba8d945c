/*
 * Keeps a record of each connection under one mutex, with two time-ordered indexes of the waiting
 * ones, one for the whole table and one per address. Add and the two closing calls choose victims,
 * let Evict take them out of the counts, and run their close functions after unlocking. The record
 * itself stays until Remove, so both WaitEmpty calls also wait for connections that are still
 * closing.
 */
#include "restapi/connection_table.hpp"

#include <utility>

namespace ornika {

ConnectionTable::Admission ConnectionTable::Add(const std::string& address, CloseFunc close, Clock::time_point now) {
  Admission admission;
  CloseFunc victim;
  {
    std::lock_guard lock(mutex_);
    Address& addr = addresses_[address];
    const bool addressFull = maxPerAddress_ != 0 && addr.count >= maxPerAddress_;
    const bool tableFull = maxConnections_ != 0 && counted_ >= maxConnections_;
    if (addressFull || tableFull) {
      // When both caps are reached the address's own set is used, since an eviction there lowers
      // both counts. With a per-address cap of 2 and waits begun at 10 s and 12 s, a third
      // connection evicts the 10 s one, and the count goes 2, 1, 2.
      const auto& candidates = addressFull ? addr.waiting : waiting_;
      admission.perAddressCap = addressFull;
      if (candidates.empty()) {
        // The lookup above created a record for an unknown address; a refusal must not leave it
        // behind.
        if (addr.count == 0) addresses_.erase(address);
        return admission;
      }
      victim = Evict(candidates.begin()->second);
      admission.evicted = true;
    }
    const std::uint64_t id = nextId_++;
    Entry& e = entries_[id];
    e.address = address;
    e.close = std::move(close);
    ++addresses_[address].count;
    ++counted_;
    // A new Entry starts with waiting set, and SetWaiting would then return early without filling
    // the sets.
    e.waiting = false;
    SetWaiting(id, e, true, now);
    admission.id = id;
  }
  // The mutex is not recursive: a close function that led back to Remove on this thread would
  // deadlock under it.
  if (victim) victim();
  return admission;
}

ConnectionTable::CloseFunc ConnectionTable::Evict(std::uint64_t id) {
  Entry& e = entries_.at(id);
  // Must come before closing is set, because SetWaiting ignores closing entries.
  SetWaiting(id, e, false, {});
  e.closing = true;
  --counted_;
  --addresses_[e.address].count;
  return e.close;
}

void ConnectionTable::Remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  Entry& e = found->second;
  // Evict has already lowered the counts for a closing entry; lowering them again would count it
  // twice.
  if (!e.closing) {
    SetWaiting(id, e, false, {});
    --counted_;
    --addresses_[e.address].count;
  }
  if (addresses_[e.address].count == 0 && addresses_[e.address].waiting.empty()) addresses_.erase(e.address);
  entries_.erase(found);
  if (entries_.empty()) emptied_.notify_all();
}

void ConnectionTable::SetClose(std::uint64_t id, CloseFunc close) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(id);
  if (found != entries_.end()) found->second.close = std::move(close);
}

namespace {

// Puts `key` into `set`, in the node kept from an earlier extraction when there is one.
template <class Set>
void InsertReusing(Set& set, typename Set::node_type& node, const typename Set::value_type& key) {
  if (node.empty()) {
    set.insert(key);
    return;
  }
  node.value() = key;
  set.insert(std::move(node));
}

}  // namespace

void ConnectionTable::SetWaiting(std::uint64_t id, Entry& e, bool waiting, Clock::time_point since) {
  // A repeated MarkWaiting keeps the first waitingSince, so the connection keeps its place in the
  // eviction order.
  if (e.closing || e.waiting == waiting) return;
  Address& addr = addresses_[e.address];
  if (e.waiting) {
    e.allNode = waiting_.extract({e.waitingSince, id});
    e.addressNode = addr.waiting.extract({e.waitingSince, id});
  } else {
    e.waitingSince = since;
    InsertReusing(waiting_, e.allNode, {since, id});
    InsertReusing(addr.waiting, e.addressNode, {since, id});
  }
  e.waiting = waiting;
}

void ConnectionTable::MarkWaiting(std::uint64_t id, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(id);
  if (found != entries_.end()) SetWaiting(id, found->second, true, now);
}

void ConnectionTable::MarkBusy(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(id);
  if (found != entries_.end()) SetWaiting(id, found->second, false, {});
}

void ConnectionTable::CloseWaiting() {
  std::vector<CloseFunc> closing;
  {
    std::lock_guard lock(mutex_);
    while (!waiting_.empty()) closing.push_back(Evict(waiting_.begin()->second));
  }
  for (auto& close : closing) close();
}

void ConnectionTable::CloseAll() {
  std::vector<CloseFunc> closing;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, e] : entries_) {
      // Evict leaves entries_ itself unchanged, so the loop stays valid.
      if (!e.closing) closing.push_back(Evict(id));
    }
  }
  for (auto& close : closing) close();
}

bool ConnectionTable::WaitEmpty(Clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  return emptied_.wait_until(lock, deadline, [this] { return entries_.empty(); });
}

void ConnectionTable::WaitEmpty() const {
  std::unique_lock lock(mutex_);
  emptied_.wait(lock, [this] { return entries_.empty(); });
}

std::size_t ConnectionTable::Count() const {
  std::lock_guard lock(mutex_);
  // Includes closing entries, so it can exceed the cap until they are removed.
  return entries_.size();
}

}  // namespace ornika
