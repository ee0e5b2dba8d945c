// Endpoints that use a locked TSE: send a command, read the information block, read and write
// the WORM store. Byte data travels base64-encoded in one-key JSON objects. Each runs within a
// session, after the token check (session_check.hpp).
#pragma once

#include "api/endpoint.hpp"
#include "api/session_check.hpp"
#include "http/http_types.hpp"

namespace ornika {

void SendCommand(const Session& session, ResponseWriter& w, const Request& r);
void ReadInfo(const Session& session, ResponseWriter& w, const Request& r);
void ReadWormStore(const Session& session, ResponseWriter& w, const Request& r);
void WriteWormStore(const Session& session, ResponseWriter& w, const Request& r);

// The endpoints as routed: the token check, then the operation.
inline constexpr EndpointFunction SendCommandHandler = TokenChecked<SendCommand>;
inline constexpr EndpointFunction ReadInfoHandler = TokenChecked<ReadInfo>;
inline constexpr EndpointFunction ReadWormStoreHandler = TokenChecked<ReadWormStore>;
inline constexpr EndpointFunction WriteWormStoreHandler = TokenChecked<WriteWormStore>;

}  // namespace ornika
