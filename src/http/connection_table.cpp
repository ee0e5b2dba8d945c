/*
 * Admits connections under the two caps and tracks which of them wait. An id carries its shard,
 * and a waiting entry has its key in two ordered sets, the shard's and its address's, so the
 * longest wait is found at their fronts. Eviction has two stages: Evict takes the entry off the
 * cap counts at once, while the entry itself stays until Remove, which is what WaitEmpty waits
 * for. Close functions are gathered under the locks and called after their release, so one may
 * call back into the table.
 */
#include "http/connection_table.hpp"

#include <algorithm>
#include <utility>

namespace ornika {

ConnectionTable::ConnectionTable(std::size_t maxConnections, std::size_t maxPerAddress, std::size_t shards)
    : maxConnections_(maxConnections), maxPerAddress_(maxPerAddress), shards_(std::max<std::size_t>(1, shards)) {}

ConnectionTable::Admission ConnectionTable::Add(const std::string& address, CloseFunc close, Clock::time_point now,
                                                std::size_t shard) {
  Admission admission;
  CloseFunc victim;
  {
    std::lock_guard lock(mutex_);
    const auto counted = counts_.find(address);
    const bool addressFull = maxPerAddress_ != 0 && counted != counts_.end() && counted->second >= maxPerAddress_;
    const bool tableFull = maxConnections_ != 0 && counted_ >= maxConnections_;
    if (addressFull || tableFull) {
      admission.perAddressCap = addressFull;
      const ShardLocks locks = LockAllShards();
      // A full address must give up one of its own connections, as closing another's would not
      // lower its count. That also frees a place in the total.
      const std::uint64_t longest = LongestWaiting(addressFull ? &address : nullptr);
      if (longest == 0) return admission;
      victim = Evict(ShardOf(longest), longest);
      admission.evicted = true;
    }
    // The remainder of the id names the shard: with 4 shards, sequence 1 and shard 6 give 1 * 4 +
    // 2 = 6, and 6 % 4 is 2 again. Sequences start at 1, so no id is 0, the mark of a refusal.
    const std::uint64_t id = nextSequence_++ * shards_.size() + shard % shards_.size();
    Shard& s = ShardOf(id);
    {
      std::lock_guard shardLock(s.mutex);
      Entry& e = s.entries[id];
      e.address = address;
      e.close = std::move(close);
      // References to unordered_map values survive rehashing, so this pointer holds until Remove
      // erases the address.
      e.perAddress = &s.addresses[address];
      ++e.perAddress->entries;
      SetWaiting(s, id, e, true, now);
    }
    ++counts_[address];
    ++counted_;
    ++entryCount_;
    admission.id = id;
  }
  if (victim) victim();
  return admission;
}

ConnectionTable::ShardLocks ConnectionTable::LockAllShards() {
  ShardLocks locks;
  locks.reserve(shards_.size());
  for (Shard& s : shards_) locks.emplace_back(s.mutex);
  return locks;
}

std::uint64_t ConnectionTable::LongestWaiting(const std::string* address) {
  const WaitKey* longest = nullptr;
  for (Shard& s : shards_) {
    const WaitSet* waiting = &s.waiting;
    if (address) {
      const auto found = s.addresses.find(*address);
      if (found == s.addresses.end()) continue;
      waiting = &found->second.waiting;
    }
    // Equal times fall back to the smaller id.
    if (!waiting->empty() && (!longest || *waiting->begin() < *longest)) longest = &*waiting->begin();
  }
  return longest ? longest->second : 0;
}

ConnectionTable::CloseFunc ConnectionTable::Evict(Shard& s, std::uint64_t id) {
  Entry& e = s.entries.at(id);
  // Must come before closing is set: SetWaiting ignores closing entries, and a key left behind
  // would keep the loop in CloseWaiting from ending.
  SetWaiting(s, id, e, false, {});
  e.closing = true;
  --counted_;
  Uncount(e.address);
  return e.close;
}

void ConnectionTable::Uncount(const std::string& address) {
  const auto found = counts_.find(address);
  if (found != counts_.end() && --found->second == 0) counts_.erase(found);
}

void ConnectionTable::Remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  Shard& s = ShardOf(id);
  std::lock_guard shardLock(s.mutex);
  const auto found = s.entries.find(id);
  if (found == s.entries.end()) return;
  Entry& e = found->second;
  // Evict has already taken a closing entry off the counts and the sets; doing it again would
  // count it twice.
  if (!e.closing) {
    SetWaiting(s, id, e, false, {});
    --counted_;
    Uncount(e.address);
  }
  // Needs the entry's address, so it precedes the erasure of the entry.
  if (--e.perAddress->entries == 0) s.addresses.erase(e.address);
  s.entries.erase(found);
  if (--entryCount_ == 0) emptied_.notify_all();
}

void ConnectionTable::SetClose(std::uint64_t id, CloseFunc close) {
  Shard& s = ShardOf(id);
  std::lock_guard lock(s.mutex);
  const auto found = s.entries.find(id);
  if (found != s.entries.end()) found->second.close = std::move(close);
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

void ConnectionTable::SetWaiting(Shard& s, std::uint64_t id, Entry& e, bool waiting, Clock::time_point since) {
  // Marking a waiting entry as waiting again keeps its first time, and so its place in the order.
  if (e.closing || e.waiting == waiting) return;
  if (e.waiting) {
    // The key is rebuilt from the stored time; `since` plays no part when turning busy.
    e.allNode = s.waiting.extract({e.waitingSince, id});
    e.addressNode = e.perAddress->waiting.extract({e.waitingSince, id});
  } else {
    e.waitingSince = since;
    InsertReusing(s.waiting, e.allNode, {since, id});
    InsertReusing(e.perAddress->waiting, e.addressNode, {since, id});
  }
  e.waiting = waiting;
}

void ConnectionTable::MarkWaiting(std::uint64_t id, Clock::time_point now) {
  Shard& s = ShardOf(id);
  std::lock_guard lock(s.mutex);
  const auto found = s.entries.find(id);
  if (found != s.entries.end()) SetWaiting(s, id, found->second, true, now);
}

void ConnectionTable::MarkBusy(std::uint64_t id) {
  Shard& s = ShardOf(id);
  std::lock_guard lock(s.mutex);
  const auto found = s.entries.find(id);
  if (found != s.entries.end()) SetWaiting(s, id, found->second, false, {});
}

void ConnectionTable::CloseWaiting() {
  std::vector<CloseFunc> closing;
  {
    std::lock_guard lock(mutex_);
    const ShardLocks locks = LockAllShards();
    for (Shard& s : shards_) {
      while (!s.waiting.empty()) closing.push_back(Evict(s, s.waiting.begin()->second));
    }
  }
  for (auto& close : closing) close();
}

void ConnectionTable::CloseAll() {
  std::vector<CloseFunc> closing;
  {
    std::lock_guard lock(mutex_);
    const ShardLocks locks = LockAllShards();
    for (Shard& s : shards_) {
      // Evict leaves the entry in the map, so the iteration stays valid.
      for (auto& [id, e] : s.entries) {
        if (!e.closing) closing.push_back(Evict(s, id));
      }
    }
  }
  for (auto& close : closing) close();
}

bool ConnectionTable::WaitEmpty(Clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  return emptied_.wait_until(lock, deadline, [this] { return entryCount_ == 0; });
}

void ConnectionTable::WaitEmpty() const {
  std::unique_lock lock(mutex_);
  emptied_.wait(lock, [this] { return entryCount_ == 0; });
}

std::size_t ConnectionTable::Count() const {
  std::lock_guard lock(mutex_);
  // Includes evicted entries not yet removed: at a cap of 100, an eviction makes this 101 until
  // the victim's Remove.
  return entryCount_;
}

}  // namespace ornika
