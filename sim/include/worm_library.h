/*
 * The C interface of the TSE library: what the service's access layer calls, and what a library
 * linked in its place (the simulator in this repository by default) must export.
 *
 * Every function returning `worm_result` reports success with WORM_ERROR_NOERROR (0); any other
 * value is a failure code. Memory that the library hands out (an information record and the
 * bytes its queries point to) belongs to the library: it stays valid until the record is freed.
 * Buffers that the caller passes in belong to the caller and are used only during the call.
 */
#ifndef ORNIKA_WORM_LIBRARY_H
#define ORNIKA_WORM_LIBRARY_H

#include <stddef.h>
#include <stdint.h>

/* The library's own build defines WORM_LIBRARY_BUILD to export the functions. */
#if defined(_WIN32) && defined(WORM_LIBRARY_BUILD)
#define WORM_API __declspec(dllexport)
#elif defined(_WIN32)
#define WORM_API __declspec(dllimport)
#elif defined(__GNUC__)
#define WORM_API __attribute__((visibility("default")))
#else
#define WORM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result code of a library call. */
typedef uint32_t worm_result;

#define WORM_ERROR_NOERROR 0u
#define WORM_ERROR_INVALID_PARAMETER 1u
#define WORM_ERROR_IO 3u

/* Lengths and values handed out by an information record. */
typedef uint64_t worm_uint;

/* Byte offset into the WORM store. */
typedef uint64_t file_offset_t;

/* One opened TSE; opaque to the caller. */
typedef struct WormContext WormContext;

/* The TSE's information record. The caller reads and writes none of its fields: it obtains the
 * information through the worm_info_* queries below. */
typedef struct WormInfo {
  unsigned char u[512];
  unsigned char hasData;
  WormContext* context;
} WormInfo;

/* Opening and closing. On success *context receives the handle; the mount-point text is not
 * kept after the call returns. */
WORM_API worm_result worm_init(WormContext** context, const char* mountPoint);
WORM_API worm_result worm_cleanup(WormContext* context);

/* A NUL-terminated version text that belongs to the library and stays valid. */
WORM_API const char* worm_getVersion(void);

/* Keeps the TSE awake at the given interval in seconds. */
WORM_API worm_result worm_keepalive_configure(WormContext* context, int interval);

/* Information record: new (null when it cannot be allocated), read, queried, freed. */
WORM_API WormInfo* worm_info_new(WormContext* context);
WORM_API worm_result worm_info_read(WormInfo* info);
WORM_API void worm_info_free(WormInfo* info);

WORM_API void worm_info_raw(const WormInfo* info, const unsigned char** data, worm_uint* length);
WORM_API void worm_info_tseSerialNumber(const WormInfo* info, const unsigned char** serial, worm_uint* length);
WORM_API void worm_info_customizationIdentifier(const WormInfo* info, const unsigned char** identifier, int* length);
WORM_API int worm_info_isDevelopmentFirmware(const WormInfo* info);
/* Seconds since 1970-01-01 00:00:00 UTC. */
WORM_API worm_uint worm_info_certificateExpirationDate(const WormInfo* info);

/* Sends one command. *responseLength holds the response buffer's capacity on entry and the
 * response's length on return. */
WORM_API worm_result sendCommandWithLength(WormContext* context, unsigned char* command, uint16_t commandLength,
                                           unsigned char* response, uint16_t* responseLength);

/* WORM store: blockCount blocks of 512 bytes at a byte offset. Note the argument orders. */
WORM_API worm_result readWormStore(WormContext* context, unsigned char* buffer, file_offset_t offset,
                                   size_t blockCount);
WORM_API worm_result writeWormStore(WormContext* context, file_offset_t offset, const unsigned char* data,
                                    size_t blockCount);

#ifdef __cplusplus
}
#endif

#endif /* ORNIKA_WORM_LIBRARY_H */
