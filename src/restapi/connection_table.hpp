// The open connections of the server, counted in total and per client address, each either
// waiting for a request (idle between requests, in its TLS handshake, or still receiving a
// request head) or busy (a request being handled or answered). Caps the count: a new connection
// beyond a cap takes the place of the connection that has waited longest for a request (of the
// same address when the address is at its cap), or is refused when every connection is busy.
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

  // 0 for either cap: no cap.
  ConnectionTable(std::size_t maxConnections, std::size_t maxPerAddress)
      : maxConnections_(maxConnections), maxPerAddress_(maxPerAddress) {}

  struct Admission {
    std::uint64_t id = 0;        // 0: refused
    bool evicted = false;        // another connection was closed to make room
    bool perAddressCap = false;  // the address's cap (not the total) was reached
  };
  // Registers a new connection from `address` (waiting for its first request). At a cap the
  // longest-waiting connection is closed to make room, or the new one is refused.
  Admission Add(const std::string& address, CloseFunc close, Clock::time_point now = Clock::now());
  void Remove(std::uint64_t id);
  // Another object takes the connection over (its protocol changed): closing now goes to it.
  void SetClose(std::uint64_t id, CloseFunc close);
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
  struct Entry {
    std::string address;
    CloseFunc close;
    bool waiting = true;
    bool closing = false;  // closed by the table: no longer counted against the caps
    Clock::time_point waitingSince;
    // The entry's nodes of the two waiting sets while it is busy, kept to be put back: a
    // connection turns busy and waiting again with every request, and moving the nodes costs no
    // allocation.
    WaitSet::node_type allNode;
    WaitSet::node_type addressNode;
  };
  struct Address {
    std::size_t count = 0;
    WaitSet waiting;
  };

  void SetWaiting(std::uint64_t id, Entry& e, bool waiting, Clock::time_point since);  // mutex_ held
  // Marks the entry closing, no longer counted; returns its close function.  mutex_ held
  CloseFunc Evict(std::uint64_t id);

  const std::size_t maxConnections_;
  const std::size_t maxPerAddress_;

  mutable std::mutex mutex_;  // guards every field below
  mutable std::condition_variable emptied_;
  std::map<std::uint64_t, Entry> entries_;
  std::unordered_map<std::string, Address> addresses_;
  WaitSet waiting_;
  std::size_t counted_ = 0;  // entries not closing
  std::uint64_t nextId_ = 1;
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
