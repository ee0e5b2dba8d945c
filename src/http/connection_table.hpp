// The open connections of the server, counted in total and per client address, each either
// waiting for a request (idle between requests, in its TLS handshake, or still receiving a
// request head) or busy (a request being handled or answered). Caps the count: a new connection
// beyond a cap takes the place of the connection that has waited longest for a request (of the
// same address when the address is at its cap), or is refused when every connection is busy.
//
// The connections fall into shards, one per event loop. A connection turns busy and waiting
// again with every request, and that turn locks only its shard, which no other loop touches: the
// loops never wait for each other on the way of a request. Adding, removing and closing lock the
// table, then every shard it needs, in the order of their numbers.
//
// The table holds no connection objects, only a way to close each; closing is asynchronous, so
// the count falls when the closed connection ends and calls Remove.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ornika {

class ConnectionTable {
 public:
  using Clock = std::chrono::steady_clock;
  using CloseFunc = std::function<void()>;  // must not block; called without the table's lock

  // 0 for either cap: no cap. At least one shard.
  ConnectionTable(std::size_t maxConnections, std::size_t maxPerAddress, std::size_t shards = 1);

  struct Admission {
    std::uint64_t id = 0;        // 0: refused
    bool evicted = false;        // another connection was closed to make room
    bool perAddressCap = false;  // the address's cap (not the total) was reached
  };
  // Registers a new connection from `address` (waiting for its first request) in `shard` (taken
  // modulo the shard count). At a cap the longest-waiting connection of any shard is closed to
  // make room, or the new one is refused.
  Admission Add(const std::string& address, CloseFunc close, Clock::time_point now = Clock::now(),
                std::size_t shard = 0);
  void Remove(std::uint64_t id);
  // Another object takes the connection over (its protocol changed): closing now goes to it.
  void SetClose(std::uint64_t id, CloseFunc close);
  // The turns of a connection; they lock only its shard.
  void MarkWaiting(std::uint64_t id, Clock::time_point now = Clock::now());
  void MarkBusy(std::uint64_t id);

  // Closes every connection waiting for a request; CloseAll closes every one.
  void CloseWaiting();
  void CloseAll();
  // Waits until no connection is left or `deadline` passes; true when none is left.
  bool WaitEmpty(Clock::time_point deadline) const;
  void WaitEmpty() const;

  [[nodiscard]] std::size_t Count() const;
  [[nodiscard]] std::size_t MaxConnections() const { return maxConnections_; }
  [[nodiscard]] std::size_t MaxPerAddress() const { return maxPerAddress_; }

 private:
  using WaitKey = std::pair<Clock::time_point, std::uint64_t>;  // ordered by waiting time
  using WaitSet = std::set<WaitKey>;
  // The connections of one address in one shard: the waiting ones in order.
  struct ShardAddress {
    std::size_t entries = 0;
    WaitSet waiting;
  };
  struct Entry {
    std::string address;
    CloseFunc close;
    ShardAddress* perAddress = nullptr;  // in the entry's shard; lives while the address has entries there
    bool waiting = false;
    bool closing = false;  // closed by the table: no longer counted against the caps
    Clock::time_point waitingSince;
    // The entry's nodes of the two waiting sets while it is busy, kept to be put back: moving
    // the nodes costs no allocation.
    WaitSet::node_type allNode;
    WaitSet::node_type addressNode;
  };
  struct Shard {
    std::mutex mutex;  // guards the fields below; taken after the table's mutex_
    std::map<std::uint64_t, Entry> entries;
    std::unordered_map<std::string, ShardAddress> addresses;
    WaitSet waiting;
  };
  using ShardLocks = std::vector<std::unique_lock<std::mutex>>;

  Shard& ShardOf(std::uint64_t id) { return shards_[id % shards_.size()]; }
  ShardLocks LockAllShards();                                                                           // mutex_ held
  static void SetWaiting(Shard& s, std::uint64_t id, Entry& e, bool waiting, Clock::time_point since);  // s locked
  // The connection waiting longest, of `address` or of any address; 0 when none waits.
  std::uint64_t LongestWaiting(const std::string* address);  // mutex_ and every shard held
  // Marks the entry closing, no longer counted; returns its close function.  mutex_ and its shard held
  CloseFunc Evict(Shard& s, std::uint64_t id);
  void Uncount(const std::string& address);  // mutex_ held

  const std::size_t maxConnections_;
  const std::size_t maxPerAddress_;
  std::vector<Shard> shards_;

  mutable std::mutex mutex_;  // guards the fields below
  mutable std::condition_variable emptied_;
  std::unordered_map<std::string, std::size_t> counts_;  // counted connections per address
  std::size_t counted_ = 0;                              // entries not closing
  std::size_t entryCount_ = 0;                           // entries in every shard
  std::uint64_t nextSequence_ = 1;
};

// A connection's entry in the table, removed when this is destroyed. A connection declares it
// before its socket and timer, so that it leaves the table only once they are gone: a server
// that has waited for its table to empty may destroy its I/O context at once, even while the
// last reference to a connection is let go on a worker thread.
class ConnectionSlot {
 public:
  explicit ConnectionSlot(ConnectionTable& table, std::uint64_t id = 0) : table_(table), id_(id) {}
  ~ConnectionSlot() {
    if (id_ != 0) table_.Remove(id_);
  }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  void Set(std::uint64_t id) { id_ = id; }
  // Hands the entry over (to the connection that takes over the socket).
  std::uint64_t Release() { return std::exchange(id_, 0); }
  [[nodiscard]] std::uint64_t Id() const { return id_; }

 private:
  ConnectionTable& table_;
  std::uint64_t id_;
};

}  // namespace ornika
