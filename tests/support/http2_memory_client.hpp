// An HTTP/2 client over libnghttp2 that talks to an HTTP2Session in memory: no sockets, the bytes
// each side produces are handed straight to the other. It records what arrives per stream.
#pragma once

#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "http/http2_session.hpp"

namespace ornika::test {

// Wraps one nghttp2 client session. Submit, SendMore and Reset only queue work; bytes appear when
// TakeOutput is called, and Receive runs the callbacks that fill the Answer of each stream.
// Exchange drives both directions against a server session, so a test usually submits, exchanges
// and then looks at At.
class HTTP2MemoryClient {
 public:
  struct Answer {
    std::vector<std::string> statuses;  // every :status received, 1xx included
    std::map<std::string, std::string> headers;
    std::string body;
    bool closed = false;
    std::uint32_t resetCode = 0;  // the RST_STREAM error code, when the server reset the stream
    bool reset = false;

    // The last status is the final one, since informational ones come before it: after 100 and 200
    // this gives "200". Empty while none has arrived.
    [[nodiscard]] std::string Status() const { return statuses.empty() ? "" : statuses.back(); }
  };

  // How the client receives: the SETTINGS it sends first (for instance an initial stream window
  // of 0), and whether it ever opens the connection's window again once answers have filled it.
  struct Receiving {
    std::vector<nghttp2_settings_entry> settings;
    bool connectionWindowUpdates = true;
  };

  HTTP2MemoryClient() : HTTP2MemoryClient(Receiving{}) {}
  explicit HTTP2MemoryClient(const Receiving& receiving) {
    nghttp2_session_callbacks* cbs = nullptr;
    nghttp2_session_callbacks_new(&cbs);
    nghttp2_session_callbacks_set_on_header_callback(cbs, OnHeader);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, OnData);
    nghttp2_session_callbacks_set_on_stream_close_callback(cbs, OnClose);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, OnFrame);
    nghttp2_option* option = nullptr;
    nghttp2_option_new(&option);
    // With automatic updates off, nghttp2 reopens a window only for bytes the application reports
    // as consumed. This class never reports any, so a window that has been filled stays shut.
    nghttp2_option_set_no_auto_window_update(option, receiving.connectionWindowUpdates ? 0 : 1);
    nghttp2_session* raw = nullptr;
    // `this` is the user data that the static callbacks cast back to the client.
    const int rv = nghttp2_session_client_new2(&raw, cbs, this, option);
    // The session keeps its own copy of the options and callbacks, so both are released before the
    // result is checked and the throw leaks neither.
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(cbs);
    if (rv != 0) throw std::runtime_error("nghttp2_session_client_new failed");
    session_.reset(raw);
    // Queued even with no entries, because a client must open its connection with a SETTINGS
    // frame, which may be empty.
    nghttp2_submit_settings(raw, NGHTTP2_FLAG_NONE, receiving.settings.data(), receiving.settings.size());
  }
  // The session holds this object's address, so a copied or moved client would get its callbacks
  // at the wrong object.
  HTTP2MemoryClient(const HTTP2MemoryClient&) = delete;
  HTTP2MemoryClient& operator=(const HTTP2MemoryClient&) = delete;

  // Opens a stream with a request; `endStream` false leaves the request open after its body.
  std::int32_t Submit(const std::string& method, const std::string& path, std::string body = "",
                      std::vector<std::pair<std::string, std::string>> extra = {}, bool endStream = true) {
    std::vector<std::pair<std::string, std::string>> fields = {
        {":method", method}, {":scheme", "https"}, {":authority", "localhost"}, {":path", path}};
    for (auto& f : extra) fields.push_back(std::move(f));
    std::vector<nghttp2_nv> nva;
    // The entries point into `fields`, which must stay unchanged until nghttp2_submit_request has
    // copied the names and values.
    for (const auto& [n, v] : fields) nva.push_back(Nv(n, v));
    // Allocated on its own because nghttp2 keeps the pointer and reads the body later; moving the
    // unique_ptr into bodies_ leaves the address as it is.
    auto pending = std::make_unique<Body>();
    pending->data = std::move(body);
    pending->end = endStream;
    nghttp2_data_provider provider{};
    provider.source.ptr = pending.get();
    provider.read_callback = ReadBody;
    // Without a provider the HEADERS frame itself ends the stream. An empty body that is to stay
    // open still needs one, so that SendMore has something to resume.
    const bool withData = !pending->data.empty() || !endStream;
    const std::int32_t id = nghttp2_submit_request(session_.get(), nullptr, nva.data(), nva.size(),
                                                   withData ? &provider : nullptr, nullptr);
    // A negative id is an nghttp2 error, which is returned to the caller without storing the body.
    if (id > 0) bodies_[id] = std::move(pending);
    return id;
  }

  // Sends more of an open request's body (and ends it when `end`).
  void SendMore(std::int32_t id, const std::string& data, bool end) {
    // For a stream submitted with `endStream` false; an unknown id makes at() throw
    // std::out_of_range.
    Body& b = *bodies_.at(id);
    b.data += data;
    b.end = end;
    // ReadBody defers the stream when it runs dry, and nghttp2 does not ask it again until the
    // stream is resumed.
    nghttp2_session_resume_data(session_.get(), id);
  }

  void Reset(std::int32_t id, std::uint32_t code = NGHTTP2_CANCEL) {
    nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, id, code);
  }

  // Moves bytes both ways until neither side has anything to send.
  void Exchange(HTTP2Session& server) {
    // One silent round in both directions ends the loop. The limit turns two sides that keep
    // answering each other into an exception instead of a hanging test.
    for (int round = 0; round < 10000; ++round) {
      std::string toServer = TakeOutput();
      if (!toServer.empty()) server.Feed(toServer);
      std::string toClient;
      server.TakeOutput(toClient);
      if (!toClient.empty()) Receive(toClient);
      if (toServer.empty() && toClient.empty()) return;
    }
    throw std::runtime_error("HTTP/2 exchange does not settle");
  }

  std::string TakeOutput() {
    std::string out;
    for (;;) {
      const std::uint8_t* data = nullptr;
      const auto n = nghttp2_session_mem_send(session_.get(), &data);
      if (n <= 0) break;
      // Copied at once, as the memory behind `data` is valid only until the next call of
      // nghttp2_session_mem_send.
      out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    return out;
  }
  void Receive(const std::string& bytes) {
    nghttp2_session_mem_recv(session_.get(), reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }

  // Looking up a stream that has received nothing creates an empty Answer. The reference stays
  // valid and shows what later exchanges add.
  const Answer& At(std::int32_t id) { return answers_[id]; }
  [[nodiscard]] bool GoAwayReceived() const { return goAway_; }
  [[nodiscard]] std::uint32_t GoAwayCode() const { return goAwayCode_; }

 private:
  struct Body {
    std::string data;
    // Bytes before this position have been handed to nghttp2. They stay in `data`, so SendMore can
    // append without moving the position.
    std::size_t offset = 0;
    bool end = true;
  };
  struct Deleter {
    void operator()(nghttp2_session* s) const { nghttp2_session_del(s); }
  };

  // Only points at the strings, which must outlive the entry. The casts are there because
  // nghttp2_nv has non-const pointers.
  static nghttp2_nv Nv(const std::string& n, const std::string& v) {
    return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(n.data())),
            reinterpret_cast<std::uint8_t*>(const_cast<char*>(v.data())), n.size(), v.size(), NGHTTP2_NV_FLAG_NONE};
  }
  static ssize_t ReadBody(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length, std::uint32_t* flags,
                          nghttp2_data_source* source, void*) {
    auto& b = *static_cast<Body*>(source->ptr);
    // At most `length` bytes go out per call. With 20 bytes left and room for 16, the first call
    // gives 16 and the next 4.
    const std::size_t n = std::min(length, b.data.size() - b.offset);
    std::copy_n(b.data.data() + b.offset, n, buf);
    b.offset += n;
    if (b.offset == b.data.size()) {
      // An open body first hands over what it has; only a call that finds nothing left defers.
      // Returning 0 without the end flag is not a way to wait.
      if (!b.end) return n == 0 ? static_cast<ssize_t>(NGHTTP2_ERR_DEFERRED) : static_cast<ssize_t>(n);
      *flags |= NGHTTP2_DATA_FLAG_EOF;
    }
    return static_cast<ssize_t>(n);
  }
  static int OnHeader(nghttp2_session*, const nghttp2_frame* f, const std::uint8_t* name, std::size_t nameLength,
                      const std::uint8_t* value, std::size_t valueLength, std::uint8_t, void* self) {
    auto& answer = static_cast<HTTP2MemoryClient*>(self)->answers_[f->hd.stream_id];
    std::string n(reinterpret_cast<const char*>(name), nameLength);
    std::string v(reinterpret_cast<const char*>(value), valueLength);
    if (n == ":status")
      answer.statuses.push_back(v);
    else
      answer.headers[n] = v;
    return 0;
  }
  static int OnData(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t length,
                    void* self) {
    static_cast<HTTP2MemoryClient*>(self)->answers_[id].body.append(reinterpret_cast<const char*>(data), length);
    return 0;
  }
  static int OnClose(nghttp2_session*, std::int32_t id, std::uint32_t, void* self) {
    // Set for any end of the stream, whether normal or by a reset from either side.
    static_cast<HTTP2MemoryClient*>(self)->answers_[id].closed = true;
    return 0;
  }
  static int OnFrame(nghttp2_session*, const nghttp2_frame* f, void* self) {
    auto& client = *static_cast<HTTP2MemoryClient*>(self);
    // Only frames received from the server come here, so the client's own Reset leaves `reset`
    // false.
    if (f->hd.type == NGHTTP2_RST_STREAM) {
      client.answers_[f->hd.stream_id].reset = true;
      client.answers_[f->hd.stream_id].resetCode = f->rst_stream.error_code;
    } else if (f->hd.type == NGHTTP2_GOAWAY) {
      client.goAway_ = true;
      client.goAwayCode_ = f->goaway.error_code;
    }
    return 0;
  }

  std::unique_ptr<nghttp2_session, Deleter> session_;
  std::map<std::int32_t, std::unique_ptr<Body>> bodies_;
  std::map<std::int32_t, Answer> answers_;
  bool goAway_ = false;
  std::uint32_t goAwayCode_ = 0;
};

}  // namespace ornika::test
