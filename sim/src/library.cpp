// The exported C functions of the simulated TSE library. One WormContext per opened folder; the
// library keeps no state outside its contexts and records, so contexts of different folders may
// be used from different threads at once. No exception crosses the C interface.
//
// Every call first consults the folder's SIM_CONTROL.json (and journals itself when asked), so a
// test can change faults while the service runs; a context reads the file again only when it
// changed. A folder whose TSE_INFO.DAT has gone is an unplugged
// TSE: every call that would reach it (information read, command, store, keep-alive) answers
// WORM_ERROR_IO.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "control.hpp"
#include "identity.hpp"
#include "journal.hpp"
#include "tse_folder.hpp"
#include "worm_library.h"
#include "worm_store.hpp"
#include "written_ranges.hpp"

struct WormContext {
  explicit WormContext(const std::string& mountPoint)
      : folder(mountPoint),
        infoPath(ornika::sim::FileInFolder(mountPoint, ornika::sim::kInfoFileName)),
        control(mountPoint) {}
  std::string folder;    // exactly as given to worm_init
  std::string infoPath;  // the information file, whose presence every call checks (IsPluggedIn)
  std::atomic<int> keepAliveInterval{0};
  ornika::sim::ControlCache control;
};

namespace ornika::sim {
namespace {

constexpr const char* kVersionText = "Ornika TSE simulator 1.0.0";

// What the library hands out as a WormInfo: the declared record with the identity behind it.
struct InfoRecord : WormInfo {
  std::optional<Identity> identity;  // set by a successful worm_info_read
};

const InfoRecord* RecordOf(const WormInfo* info) { return static_cast<const InfoRecord*>(info); }

// Begins one library call for a folder not yet opened: reads the control in force and journals
// the call.
Control BeginCall(const std::string& folder, const std::string& journalLine) {
  Control control = ReadControl(folder);
  if (control.journal) AppendJournal(folder, journalLine);
  return control;
}

// Begins one library call on an opened context, its control read again only when the file changed.
Control BeginCall(WormContext& context, const std::string& journalLine) {
  Control control = context.control.Current();
  if (control.journal) AppendJournal(context.folder, journalLine);
  return control;
}

// A store is write-once when its information says so, or, should that information no longer
// parse, once it holds a record of written bytes: a damaged file never lifts the rule.
bool IsWriteOnce(const std::string& folder) {
  const auto identity = LoadIdentity(folder);
  if (identity) return identity->writeOnce;
  return IsRegularFile(FileInFolder(folder, kWrittenFileName));
}

void SimulateLatency(const Control& control) {
  if (control.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(control.delayMs));
}

// Runs a call's body; a failure inside the simulator itself (out of memory) becomes `onFailure`.
template <class Body, class R>
R Guarded(Body&& body, R onFailure) noexcept {
  try {
    return body();
  } catch (...) {
    return onFailure;
  }
}

// For calls that cannot fail: the control is consulted only for the journal.
void JournalOnly(WormContext& context, const char* journalLine) noexcept {
  try {
    BeginCall(context, journalLine);
  } catch (...) {  // the journal never makes a call fail
  }
}

void PointTo(const ByteVector& bytes, const unsigned char** data, worm_uint* length) {
  if (data != nullptr) *data = bytes.data();
  if (length != nullptr) *length = bytes.size();
}

}  // namespace
}  // namespace ornika::sim

using namespace ornika::sim;  // NOLINT(google-build-using-namespace): the exported functions live outside any namespace

extern "C" {

WORM_API worm_result worm_init(WormContext** context, const char* mountPoint) {
  return Guarded(
      [&]() -> worm_result {
        if (context == nullptr || mountPoint == nullptr) return WORM_ERROR_INVALID_PARAMETER;
        const std::string folder(mountPoint);
        const Control control = BeginCall(folder, "worm_init");
        if (const auto code = control.FailureOf("worm_init")) return *code;
        const auto identity = LoadIdentity(folder);
        if (!identity) return identity.error();
        *context = new WormContext(folder);
        return WORM_ERROR_NOERROR;
      },
      WORM_ERROR_IO);
}

WORM_API worm_result worm_cleanup(WormContext* context) {
  if (context == nullptr) return WORM_ERROR_INVALID_PARAMETER;
  JournalOnly(*context, "worm_cleanup");
  delete context;
  return WORM_ERROR_NOERROR;
}

WORM_API const char* worm_getVersion(void) { return kVersionText; }

WORM_API worm_result worm_keepalive_configure(WormContext* context, int interval) {
  return Guarded(
      [&]() -> worm_result {
        if (context == nullptr) return WORM_ERROR_INVALID_PARAMETER;
        const Control control = BeginCall(*context, "worm_keepalive_configure " + std::to_string(interval));
        if (const auto code = control.FailureOf("worm_keepalive_configure")) return *code;
        if (!IsRegularFile(context->infoPath)) return WORM_ERROR_IO;
        context->keepAliveInterval.store(interval);
        return WORM_ERROR_NOERROR;
      },
      WORM_ERROR_IO);
}

WORM_API WormInfo* worm_info_new(WormContext* context) {
  return Guarded(
      [&]() -> WormInfo* {
        if (context == nullptr) return nullptr;
        const Control control = BeginCall(*context, "worm_info_new");
        if (control.FailureOf("worm_info_new")) return nullptr;
        auto* record = new InfoRecord;
        std::memset(record->u, 0, sizeof record->u);
        record->hasData = 0;
        record->context = context;
        return record;
      },
      static_cast<WormInfo*>(nullptr));
}

WORM_API worm_result worm_info_read(WormInfo* info) {
  return Guarded(
      [&]() -> worm_result {
        if (info == nullptr || info->context == nullptr) return WORM_ERROR_INVALID_PARAMETER;
        const std::string& folder = info->context->folder;
        const Control control = BeginCall(*info->context, "worm_info_read");
        SimulateLatency(control);
        if (const auto code = control.FailureOf("worm_info_read")) return *code;
        // A TSE whose information has gone or no longer parses is not answering.
        auto identity = LoadIdentity(folder);
        if (!identity) return WORM_ERROR_IO;
        auto* record = static_cast<InfoRecord*>(info);
        std::memset(record->u, 0, sizeof record->u);
        std::copy_n(identity->info.begin(), std::min(identity->info.size(), sizeof record->u), record->u);
        record->identity = std::move(*identity);
        record->hasData = 1;
        return WORM_ERROR_NOERROR;
      },
      WORM_ERROR_IO);
}

WORM_API void worm_info_free(WormInfo* info) {
  if (info == nullptr) return;
  auto* record = static_cast<InfoRecord*>(info);
  if (record->context != nullptr) {
    JournalOnly(*record->context, "worm_info_free");
  }
  delete record;
}

WORM_API void worm_info_raw(const WormInfo* info, const unsigned char** data, worm_uint* length) {
  if (info == nullptr || !RecordOf(info)->identity) return;
  PointTo(RecordOf(info)->identity->info, data, length);
}

WORM_API void worm_info_tseSerialNumber(const WormInfo* info, const unsigned char** serial, worm_uint* length) {
  if (info == nullptr || !RecordOf(info)->identity) return;
  PointTo(RecordOf(info)->identity->serialNumber, serial, length);
}

WORM_API void worm_info_customizationIdentifier(const WormInfo* info, const unsigned char** identifier, int* length) {
  if (info == nullptr || !RecordOf(info)->identity) return;
  const std::string& text = RecordOf(info)->identity->customizationIdentifier;
  if (identifier != nullptr) *identifier = reinterpret_cast<const unsigned char*>(text.data());
  if (length != nullptr)
    *length = static_cast<int>(std::min<std::size_t>(text.size(), std::numeric_limits<int>::max()));
}

WORM_API int worm_info_isDevelopmentFirmware(const WormInfo* info) {
  if (info == nullptr || !RecordOf(info)->identity) return 0;
  return RecordOf(info)->identity->developmentFirmware;
}

WORM_API worm_uint worm_info_certificateExpirationDate(const WormInfo* info) {
  if (info == nullptr || !RecordOf(info)->identity) return 0;
  return RecordOf(info)->identity->certificateExpirationDate;
}

WORM_API worm_result sendCommandWithLength(WormContext* context, unsigned char* command, uint16_t commandLength,
                                           unsigned char* response, uint16_t* responseLength) {
  return Guarded(
      [&]() -> worm_result {
        if (context == nullptr) return WORM_ERROR_INVALID_PARAMETER;
        const Control control = BeginCall(*context, "sendCommandWithLength " + std::to_string(commandLength));
        SimulateLatency(control);
        if (const auto code = control.FailureOf("sendCommandWithLength")) return *code;
        if (command == nullptr || commandLength == 0 || response == nullptr || responseLength == nullptr) {
          return WORM_ERROR_INVALID_PARAMETER;
        }
        if (!IsRegularFile(context->infoPath)) return WORM_ERROR_IO;
        // The answer is the command itself, cut to the caller's capacity.
        const std::uint16_t length = std::min(commandLength, *responseLength);
        std::memcpy(response, command, length);
        *responseLength = control.responseLength.value_or(length);
        return WORM_ERROR_NOERROR;
      },
      WORM_ERROR_IO);
}

WORM_API worm_result readWormStore(WormContext* context, unsigned char* buffer, file_offset_t offset,
                                   size_t blockCount) {
  return Guarded(
      [&]() -> worm_result {
        if (context == nullptr) return WORM_ERROR_INVALID_PARAMETER;
        const Control control =
            BeginCall(*context, "readWormStore " + std::to_string(offset) + " " + std::to_string(blockCount));
        SimulateLatency(control);
        if (const auto code = control.FailureOf("readWormStore")) return *code;
        if (!RangeFits(offset, blockCount)) return WORM_ERROR_INVALID_PARAMETER;
        if (!IsRegularFile(context->infoPath)) return WORM_ERROR_IO;
        return ReadStore(context->folder, buffer, offset, blockCount);
      },
      WORM_ERROR_IO);
}

WORM_API worm_result writeWormStore(WormContext* context, file_offset_t offset, const unsigned char* data,
                                    size_t blockCount) {
  return Guarded(
      [&]() -> worm_result {
        if (context == nullptr) return WORM_ERROR_INVALID_PARAMETER;
        const Control control =
            BeginCall(*context, "writeWormStore " + std::to_string(offset) + " " + std::to_string(blockCount));
        SimulateLatency(control);
        if (const auto code = control.FailureOf("writeWormStore")) return *code;
        if (!RangeFits(offset, blockCount)) return WORM_ERROR_INVALID_PARAMETER;
        if (!IsRegularFile(context->infoPath)) return WORM_ERROR_IO;
        if (IsWriteOnce(context->folder)) return WriteOnceStore(context->folder, offset, data, blockCount);
        return WriteStore(context->folder, offset, data, blockCount);
      },
      WORM_ERROR_IO);
}

}  // extern "C"
