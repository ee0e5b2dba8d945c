#include "http/http2_session.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <exception>
#include <stdexcept>
#include <unordered_map>

#include "common/ascii_case.hpp"
#include "http/http_date.hpp"
#include "http/request_target.hpp"
#include "logging/logger.hpp"

namespace ornika {
namespace {

using Clock = std::chrono::steady_clock;

// What RFC 9113 counts for one field of a header list (SETTINGS_MAX_HEADER_LIST_SIZE).
constexpr std::size_t kFieldOverhead = 32;

std::string_view Text(const std::uint8_t* data, std::size_t n) { return {reinterpret_cast<const char*>(data), n}; }

// Fields that describe an HTTP/1.1 connection and must not appear in an HTTP/2 message.
bool IsConnectionSpecific(std::string_view lowerName) {
  static constexpr std::array<std::string_view, 6> kNames = {"connection",        "keep-alive", "proxy-connection",
                                                             "transfer-encoding", "upgrade",    "content-length"};
  return std::ranges::find(kNames, lowerName) != kNames.end();
}

nghttp2_nv Field(const std::string& name, const std::string& value) {
  return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

// A token bucket: `burst` tokens at first and at most, `perSecond` more each second.
class RateBudget {
 public:
  RateBudget(std::uint32_t burst, std::uint32_t perSecond, Clock::time_point now)
      : burst_(burst), perSecond_(perSecond), tokens_(burst), at_(now) {}
  // Takes one token; false when none is left.
  bool Take(Clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - at_).count();
    if (seconds > 0) {
      tokens_ = std::min<double>(burst_, tokens_ + seconds * perSecond_);
      at_ = now;
    }
    if (tokens_ < 1) return false;
    tokens_ -= 1;
    return true;
  }

 private:
  double burst_;
  double perSecond_;
  double tokens_;
  Clock::time_point at_;
};

// Deletes the nghttp2 objects this file creates.
struct SessionDeleter {
  void operator()(nghttp2_session* s) const { nghttp2_session_del(s); }
};
struct CallbacksDeleter {
  void operator()(nghttp2_session_callbacks* c) const { nghttp2_session_callbacks_del(c); }
};

}  // namespace

struct HTTP2Session::Impl {
  // One request and its answer, from the first header to the stream's close.
  struct Stream {
    Request request;
    Clock::time_point started;
    std::size_t headerListBytes = 0;
    int rejectStatus = 0;            // answered with this, without a handler; the rest of the body is dropped
    bool rejectProblemForm = false;  // that answer in the problem form (the headers so far asked for it)
    bool arrived = false;            // the client has ended its request (or the deadline reset it)
    bool held = false;               // arrived, waiting for room among the handlers
    bool dispatched = false;         // handed to onRequest
    bool head = false;               // a HEAD request: its answer has no body
    bool answered = false;           // the answer is queued
    bool answerSent = false;         // the answer went out to its end
    bool stalled = false;            // reset: its window stayed shut
    std::string answerBody;
    std::size_t answerOffset = 0;
    Clock::time_point answerProgress;                 // when the answer was queued or last sent a part
    std::shared_ptr<AnswerReservation> answerBudget;  // what answerBody holds of the answer budget
  };

  Impl(std::string addr, HTTP2Callbacks cb, HTTP2Options o)
      : remoteAddr(std::move(addr)),
        callbacks(std::move(cb)),
        options(std::move(o)),
        idleSince(options.now()),
        resets(options.resetBurst, options.resetsPerSecond, idleSince) {}

  void Start();

  // nghttp2's callbacks, with `user_data` this Impl.
  static int OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t nameLength,
                      const std::uint8_t* value, std::size_t valueLength, std::uint8_t flags, void* self);
  static int OnFrameRecv(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static int OnDataChunk(nghttp2_session*, std::uint8_t flags, std::int32_t id, const std::uint8_t* data,
                         std::size_t length, void* self);
  static int OnFrameSend(nghttp2_session*, const nghttp2_frame* frame, void* self);
  static int OnStreamClose(nghttp2_session*, std::int32_t id, std::uint32_t errorCode, void* self);
  static ssize_t ReadAnswer(nghttp2_session*, std::int32_t id, std::uint8_t* buf, std::size_t length,
                            std::uint32_t* dataFlags, nghttp2_data_source* source, void* self);

  // Runs the body of an nghttp2 callback: what it throws ends the session instead of unwinding
  // through the C library.
  template <typename Body>
  static int Guard(void* self, Body&& body) noexcept {
    auto& impl = *static_cast<Impl*>(self);
    try {
      return body(impl);
    } catch (const std::exception& e) {
      impl.Broken(e.what());
    } catch (...) {
      impl.Broken("unknown failure");
    }
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }

  Stream* Find(std::int32_t id) {
    auto it = streams.find(id);
    return it == streams.end() ? nullptr : &it->second;
  }
  void AddHeader(Stream& s, std::string_view name, std::string_view value);
  void HeadersDone(std::int32_t id, Stream& s, bool endStream);
  void Arrived(std::int32_t id, Stream& s);
  void Dispatch(std::int32_t id, Stream& s);
  void DispatchHeld();
  void Reject(Stream& s, int status);
  void AnswerRejected(std::int32_t id, Stream& s);
  void ForgetBody(Stream& s);
  bool Submit(std::int32_t id, Stream& s, ResponseWriter& w);
  void ExpireAnswer(std::int32_t id, Stream& s, Clock::time_point now);
  // Ends the session with GOAWAY carrying `code` (once) and reads no more.
  void Terminate(std::uint32_t code);
  void Fail() { Terminate(NGHTTP2_PROTOCOL_ERROR); }
  void Abuse(std::string_view what);
  void Broken(std::string_view what);

  const std::string remoteAddr;
  const HTTP2Callbacks callbacks;
  const HTTP2Options options;
  std::unique_ptr<nghttp2_session, SessionDeleter> session;
  std::unordered_map<std::int32_t, Stream> streams;
  // Body bytes of the requests still arriving or held, all streams together.
  std::uint64_t arrivingBodyBytes = 0;
  std::deque<std::int32_t> held;  // arrived requests waiting for room among the handlers
  std::size_t inHandlers = 0;     // handed to onRequest, not yet reported done
  bool dispatchingHeld = false;   // DispatchHeld is running (and called onRequest)
  Clock::time_point idleSince;    // when the last stream closed (or the session began)
  RateBudget resets;              // stream resets the client may still send
  std::uint32_t oversizeBlocks = 0;
  bool failed = false;      // malformed input or abuse: nothing more is read
  bool terminated = false;  // GOAWAY is queued
  bool unusable = false;    // writing failed: nothing more is written either
  bool abandoned = false;   // the connection is gone
};

void HTTP2Session::Impl::Start() {
  nghttp2_session_callbacks* rawCallbacks = nullptr;
  if (nghttp2_session_callbacks_new(&rawCallbacks) != 0) throw std::bad_alloc();
  std::unique_ptr<nghttp2_session_callbacks, CallbacksDeleter> cbs(rawCallbacks);
  nghttp2_session_callbacks_set_on_begin_headers_callback(cbs.get(), OnBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(cbs.get(), OnHeader);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs.get(), OnFrameRecv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs.get(), OnDataChunk);
  nghttp2_session_callbacks_set_on_frame_send_callback(cbs.get(), OnFrameSend);
  nghttp2_session_callbacks_set_on_stream_close_callback(cbs.get(), OnStreamClose);

  // nghttp2's defaults bound the rest: CONTINUATION frames per header block, the rate of stream
  // resets, queued control-frame answers. Streams beyond the cap below are refused (REFUSED_STREAM)
  // even before the client has acknowledged it.
  nghttp2_session* raw = nullptr;
  if (nghttp2_session_server_new(&raw, cbs.get(), this) != 0) throw std::bad_alloc();
  session.reset(raw);

  const std::array<nghttp2_settings_entry, 3> settings = {{
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, options.maxConcurrentStreams},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(options.maxHeaderListBytes)},
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
  }};
  if (nghttp2_submit_settings(session.get(), NGHTTP2_FLAG_NONE, settings.data(), settings.size()) != 0) {
    throw std::bad_alloc();
  }
}

int HTTP2Session::Impl::OnBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* self) {
  return Guard(self, [&](Impl& impl) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    Stream& s = impl.streams[frame->hd.stream_id];
    s.started = impl.options.now();
    s.request.remoteAddr = impl.remoteAddr;
    return 0;
  });
}

int HTTP2Session::Impl::OnHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                                 std::size_t nameLength, const std::uint8_t* value, std::size_t valueLength,
                                 std::uint8_t, void* self) {
  return Guard(self, [&](Impl& impl) {
    Stream* s = impl.Find(frame->hd.stream_id);
    if (s == nullptr || frame->hd.type != NGHTTP2_HEADERS) return 0;
    s->headerListBytes += nameLength + valueLength + kFieldOverhead;
    const std::size_t limit = impl.options.maxHeaderListBytes;
    if (s->headerListBytes > limit) {
      if (s->rejectStatus == 0) {
        // Over the limit: a request answered 413, unless this connection has done it too often.
        if (++impl.oversizeBlocks > impl.options.maxOversizeHeaderBlocks) {
          impl.Abuse("header blocks over the limit, again and again");
          return static_cast<int>(NGHTTP2_ERR_CALLBACK_FAILURE);  // not decoded further: the session ends
        }
        impl.Reject(*s, 413);
      }
      // Each field costs libnghttp2 a check of its bytes, and a small block can name a large field
      // many times over; so past twice the limit the stream is reset, and libnghttp2 decodes the
      // rest of the block without checks or callbacks, keeping the compression state in step.
      if (s->headerListBytes > 2 * limit) return static_cast<int>(NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE);
      return 0;
    }
    if (s->rejectStatus != 0) return 0;
    // Trailer fields are counted against the limit but not kept.
    if (frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      impl.AddHeader(*s, Text(name, nameLength), Text(value, valueLength));
    }
    return 0;
  });
}

void HTTP2Session::Impl::AddHeader(Stream& s, std::string_view name, std::string_view value) {
  Request& r = s.request;
  if (name == ":method") {
    r.method = value;
  } else if (name == ":path") {
    r.target = value;
  } else if (name == ":authority") {
    if (!r.headers.Has("Host")) r.headers.Add("Host", std::string(value));
  } else if (!name.starts_with(':')) {
    if (name == "host")
      r.headers.Set("Host", std::string(value));
    else
      r.headers.Add(name, std::string(value));
  }
}

int HTTP2Session::Impl::OnFrameRecv(nghttp2_session*, const nghttp2_frame* frame, void* self) {
  return Guard(self, [&](Impl& impl) {
    if (frame->hd.type == NGHTTP2_RST_STREAM && !impl.resets.Take(impl.options.now())) {
      impl.Abuse("streams reset faster than they could be used");
      return static_cast<int>(NGHTTP2_ERR_CALLBACK_FAILURE);
    }
    const std::int32_t id = frame->hd.stream_id;
    Stream* s = impl.Find(id);
    if (s == nullptr || s->arrived) return 0;
    const bool endStream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      impl.HeadersDone(id, *s, endStream);
    } else if ((frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS) && endStream) {
      impl.Arrived(id, *s);
    }
    return 0;
  });
}

// The request's header list is complete: answer a rejected request now, refuse a body that
// announces itself too large, and let a client that waits for it send its body.
void HTTP2Session::Impl::HeadersDone(std::int32_t id, Stream& s, bool endStream) {
  if (s.rejectStatus == 0) {
    const std::string length = s.request.headers.Get("content-length");
    std::uint64_t announced = 0;
    const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), announced);
    if (!length.empty() && ec == std::errc() && end == length.data() + length.size() &&
        announced > options.maxBodyBytes) {
      Reject(s, 413);
    }
  }
  if (s.rejectStatus != 0) {
    AnswerRejected(id, s);
    s.arrived = endStream;
    return;
  }
  if (endStream) {
    Arrived(id, s);
    return;
  }
  if (EqualIgnoringCase(s.request.headers.Get("expect"), "100-continue")) {
    const std::string status = ":status", code = "100";
    const nghttp2_nv nv = Field(status, code);
    nghttp2_submit_headers(session.get(), NGHTTP2_FLAG_NONE, id, nullptr, &nv, 1, nullptr);
  }
}

int HTTP2Session::Impl::OnDataChunk(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                                    std::size_t length, void* self) {
  return Guard(self, [&](Impl& impl) {
    Stream* s = impl.Find(id);
    if (s == nullptr || s->arrived || s->rejectStatus != 0) return 0;  // dropped: rejected or reset
    const std::uint64_t body = s->request.body.size();
    if (body + length > impl.options.maxBodyBytes || impl.arrivingBodyBytes + length > impl.options.maxBodyBytes) {
      impl.Reject(*s, 413);
      impl.AnswerRejected(id, *s);
      return 0;
    }
    s->request.body.append(Text(data, length));
    impl.arrivingBodyBytes += length;
    return 0;
  });
}

void HTTP2Session::Impl::Arrived(std::int32_t id, Stream& s) {
  s.arrived = true;
  if (s.rejectStatus != 0) {
    ForgetBody(s);
    if (!s.answered) AnswerRejected(id, s);  // refused by its trailers
    return;
  }
  const std::string target = std::move(s.request.target);
  if (!SetRequestTarget(s.request, target)) {
    Reject(s, 400);
    AnswerRejected(id, s);
    return;
  }
  s.head = s.request.method == "HEAD";
  // Handed on by DispatchHeld once the read that brought it is processed whole (a reset in the
  // same read drops it unstarted) and there is room among the handlers. Its body stays counted
  // until then.
  s.held = true;
  held.push_back(id);
}

void HTTP2Session::Impl::Dispatch(std::int32_t id, Stream& s) {
  ForgetBody(s);
  s.held = false;
  s.dispatched = true;
  ++inHandlers;
  if (!callbacks.onRequest) return;
  try {
    callbacks.onRequest(id, std::move(s.request));
  } catch (const std::exception& e) {
    Broken(e.what());
  } catch (...) {
    Broken("unknown failure");
  }
}

// Hands on held requests while there is room. A handler answered at once reports itself done
// from inside onRequest; the loop here then goes on rather than nesting.
void HTTP2Session::Impl::DispatchHeld() {
  if (dispatchingHeld) return;
  dispatchingHeld = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{dispatchingHeld};
  while (!failed && !abandoned && inHandlers < options.maxRequestsInHandlers && !held.empty()) {
    const std::int32_t id = held.front();
    held.pop_front();
    Stream* s = Find(id);
    if (s != nullptr && s->held) Dispatch(id, *s);
  }
}

void HTTP2Session::Impl::Reject(Stream& s, int status) {
  s.rejectStatus = status;
  s.rejectProblemForm = AcceptsProblemForm(s.request.headers);
  ForgetBody(s);
  s.request = Request{};
}

// The body no longer counts against the connection's budget: it was handed on or dropped.
void HTTP2Session::Impl::ForgetBody(Stream& s) {
  arrivingBodyBytes -= std::min<std::uint64_t>(arrivingBodyBytes, s.request.body.size());
}

// The answer goes out at once, while the client may still be sending. Resetting the stream right
// after it would be allowed, but some clients then drop the answer they have just received; so
// what the client still sends is read and dropped, within the request deadline.
void HTTP2Session::Impl::AnswerRejected(std::int32_t id, Stream& s) {
  ResponseWriter w;
  HTTPError(w, s.rejectStatus == 413 ? "Request Entity Too Large" : "Bad Request", s.rejectStatus);
  FinishAnswer(w, s.rejectProblemForm);
  Submit(id, s, w);
}

// The answer as HTTP/2 sends it: the writer's status and fields, without those that describe an
// HTTP/1.1 connection and with lower-case names, then Date and Content-Length.
bool HTTP2Session::Impl::Submit(std::int32_t id, Stream& s, ResponseWriter& w) {
  if (s.answered) return false;
  s.answered = true;
  const bool headRequest = s.head || s.request.method == "HEAD";
  const std::string& body = w.Body();
  std::vector<std::pair<std::string, std::string>> owned;
  owned.emplace_back(":status", std::to_string(w.Status()));
  bool hasDate = false;
  for (const auto& field : w.Headers()) {
    std::string lower = AsciiLowerCase(field.name_string());
    if (IsConnectionSpecific(lower)) continue;
    hasDate = hasDate || lower == "date";
    owned.emplace_back(std::move(lower), std::string(field.value()));
  }
  if (!hasDate) owned.emplace_back("date", HTTPDate());
  owned.emplace_back("content-length", std::to_string(body.size()));

  std::vector<nghttp2_nv> nva;
  nva.reserve(owned.size());
  for (const auto& [name, value] : owned) nva.push_back(Field(name, value));
  // A HEAD answer announces the length and sends no body. The body is taken over, not copied:
  // the stream holds it, and its share of the answer budget, until it closes.
  if (!headRequest) s.answerBody = std::move(w.Answer().body());
  s.answerBudget = w.TakeBudget();
  s.answerProgress = options.now();
  nghttp2_data_provider provider{};
  provider.source.ptr = &s;
  provider.read_callback = ReadAnswer;
  const bool hasBody = !s.answerBody.empty();
  return nghttp2_submit_response(session.get(), id, nva.data(), nva.size(), hasBody ? &provider : nullptr) == 0;
}

ssize_t HTTP2Session::Impl::ReadAnswer(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                                       std::uint32_t* dataFlags, nghttp2_data_source* source, void* self) {
  return Guard(self, [&](Impl& impl) {
    auto& s = *static_cast<Stream*>(source->ptr);
    const std::size_t n = std::min(length, s.answerBody.size() - s.answerOffset);
    std::copy_n(s.answerBody.data() + s.answerOffset, n, buf);
    s.answerOffset += n;
    if (n != 0) s.answerProgress = impl.options.now();
    if (s.answerOffset == s.answerBody.size()) *dataFlags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<int>(n);  // at most `length`, which libnghttp2 keeps within a frame
  });
}

int HTTP2Session::Impl::OnFrameSend(nghttp2_session*, const nghttp2_frame* frame, void* self) {
  return Guard(self, [&](Impl& impl) {
    const bool endStream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (!endStream || (frame->hd.type != NGHTTP2_DATA && frame->hd.type != NGHTTP2_HEADERS)) return 0;
    Stream* s = impl.Find(frame->hd.stream_id);
    if (s != nullptr) s->answerSent = true;
    return 0;
  });
}

int HTTP2Session::Impl::OnStreamClose(nghttp2_session*, std::int32_t id, std::uint32_t, void* self) {
  return Guard(self, [&](Impl& impl) {
    auto it = impl.streams.find(id);
    if (it == impl.streams.end()) return 0;
    Stream& s = it->second;
    if (!s.arrived || s.held) impl.ForgetBody(s);
    if (s.held) std::erase(impl.held, id);  // never handed on
    const bool cancel = s.dispatched && !s.answerSent;
    impl.streams.erase(it);
    if (impl.streams.empty()) impl.idleSince = impl.options.now();
    if (cancel && impl.callbacks.onCancel) impl.callbacks.onCancel(id);
    return 0;
  });
}

void HTTP2Session::Impl::Terminate(std::uint32_t code) {
  failed = true;
  if (terminated) return;
  terminated = true;
  // Queues GOAWAY; the session wants nothing more once it is written.
  nghttp2_session_terminate_session(session.get(), code);
}

void HTTP2Session::Impl::Abuse(std::string_view what) {
  log.Debug("HTTPS server: HTTP/2 connection from {} ended: {}", remoteAddr, what);
  Terminate(NGHTTP2_ENHANCE_YOUR_CALM);
}

void HTTP2Session::Impl::Broken(std::string_view what) {
  log.Debug("HTTPS server: HTTP/2 connection from {} ended by a failure: {}", remoteAddr, what);
  Terminate(NGHTTP2_INTERNAL_ERROR);
}

HTTP2Session::HTTP2Session(std::string remoteAddr, HTTP2Callbacks callbacks, HTTP2Options options)
    : impl_(std::make_unique<Impl>(std::move(remoteAddr), std::move(callbacks), std::move(options))) {
  impl_->Start();
}

HTTP2Session::~HTTP2Session() = default;

bool HTTP2Session::Feed(std::string_view data) {
  if (!WantsRead()) return false;
  // A protocol error inside a frame is answered by nghttp2 itself (GOAWAY, then it wants to read
  // no more); a negative result is what it cannot go on from, such as a wrong connection preface.
  const auto n =
      nghttp2_session_mem_recv(impl_->session.get(), reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  if (n < 0) impl_->Fail();
  impl_->DispatchHeld();
  return WantsRead();
}

bool HTTP2Session::SubmitResponse(std::int32_t stream, ResponseWriter& w) {
  if (impl_->abandoned) return false;
  Impl::Stream* s = impl_->Find(stream);
  if (s == nullptr || !s->dispatched) return false;
  return impl_->Submit(stream, *s, w);
}

bool HTTP2Session::SubmitResponse(std::int32_t stream, int status,
                                  const std::vector<std::pair<std::string, std::string>>& fields, std::string body) {
  ResponseWriter w;
  for (const auto& [name, value] : fields) w.Header().Add(name, value);
  w.WriteHeader(status);
  w.Write(body);
  return SubmitResponse(stream, w);
}

std::size_t HTTP2Session::TakeOutput(std::string& out, std::size_t maxBytes) {
  if (impl_->abandoned) return 0;
  std::size_t taken = 0;
  while (taken < maxBytes) {
    const std::uint8_t* data = nullptr;
    const auto n = nghttp2_session_mem_send(impl_->session.get(), &data);
    if (n <= 0) {
      if (n < 0) {  // out of memory or a broken callback: nothing sensible left to send
        impl_->failed = true;
        impl_->unusable = true;
      }
      break;
    }
    out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    taken += static_cast<std::size_t>(n);
  }
  return taken;
}

bool HTTP2Session::WantsRead() const {
  return !impl_->failed && !impl_->abandoned && nghttp2_session_want_read(impl_->session.get()) != 0;
}

bool HTTP2Session::WantsWrite() const {
  return !impl_->abandoned && !impl_->unusable && nghttp2_session_want_write(impl_->session.get()) != 0;
}

std::optional<Clock::time_point> HTTP2Session::NextDeadline() const {
  const Impl& impl = *impl_;
  if (impl.failed || impl.abandoned) return std::nullopt;
  if (impl.streams.empty()) return impl.idleSince + impl.options.requestDeadline;
  std::optional<Clock::time_point> next;
  for (const auto& [id, s] : impl.streams) {
    std::optional<Clock::time_point> due;
    if (!s.arrived) {
      due = s.started + impl.options.requestDeadline;
    } else if (s.answered && !s.answerSent && !s.stalled) {
      due = s.answerProgress + impl.options.writeDeadline;
    }
    if (due && (!next || *due < *next)) next = due;
  }
  return next;
}

void HTTP2Session::Expire() {
  Impl& impl = *impl_;
  if (impl.failed || impl.abandoned) return;
  const auto now = impl.options.now();
  if (impl.streams.empty()) {
    if (impl.idleSince + impl.options.requestDeadline <= now) {
      nghttp2_session_terminate_session(impl.session.get(), NGHTTP2_NO_ERROR);
    }
    return;
  }
  for (auto& [id, s] : impl.streams) {
    if (impl.failed) return;
    if (s.arrived) {
      impl.ExpireAnswer(id, s, now);
      continue;
    }
    if (s.started + impl.options.requestDeadline > now) continue;
    s.arrived = true;  // whatever else arrives is discarded
    impl.ForgetBody(s);
    nghttp2_submit_rst_stream(impl.session.get(), NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
  }
}

// An answer that sent nothing for the write deadline: a shut window of its own resets its
// stream, a shut window of the connection ends the session. With both open it waits for the
// connection's writes, which the owner bounds.
void HTTP2Session::Impl::ExpireAnswer(std::int32_t id, Stream& s, Clock::time_point now) {
  if (!s.answered || s.answerSent || s.stalled || s.answerProgress + options.writeDeadline > now) return;
  if (nghttp2_session_get_remote_window_size(session.get()) <= 0) {
    log.Debug("HTTPS server: HTTP/2 connection from {} ended: its flow-control window stayed shut", remoteAddr);
    Terminate(NGHTTP2_NO_ERROR);
    return;
  }
  if (nghttp2_session_get_stream_remote_window_size(session.get(), id) <= 0) {
    log.Debug("HTTPS server: HTTP/2 stream {} from {} reset: its flow-control window stayed shut", id, remoteAddr);
    s.stalled = true;
    nghttp2_submit_rst_stream(session.get(), NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
    return;
  }
  s.answerProgress = now;
}

void HTTP2Session::Abandon() {
  Impl& impl = *impl_;
  if (impl.abandoned) return;
  impl.abandoned = true;
  std::vector<std::int32_t> cancelled;
  for (const auto& [id, s] : impl.streams) {
    if (s.dispatched && !s.answerSent) cancelled.push_back(id);
  }
  impl.streams.clear();
  impl.held.clear();
  if (impl.callbacks.onCancel) {
    for (const auto id : cancelled) impl.callbacks.onCancel(id);
  }
}

void HTTP2Session::HandlerDone() {
  Impl& impl = *impl_;
  if (impl.inHandlers > 0) --impl.inHandlers;
  impl.DispatchHeld();
}

std::size_t HTTP2Session::OpenStreams() const { return impl_->streams.size(); }
std::size_t HTTP2Session::InHandlers() const { return impl_->inHandlers; }
std::size_t HTTP2Session::Held() const { return impl_->held.size(); }

}  // namespace ornika
