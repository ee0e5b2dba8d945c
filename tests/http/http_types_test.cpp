#include "http/http_types.hpp"

#include <gtest/gtest.h>

#include <boost/beast/http/write.hpp>
#include <sstream>

namespace ornika {
namespace {

// The answer as an HTTP/1.1 serializer sends it, from the writer's own message.
std::string Wire(ResponseWriter& w) {
  std::ostringstream out;
  out << w.Answer();
  return out.str();
}

TEST(ResponseWriterTest, WhatAHandlerWritesIsTheMessageSent) {
  ResponseWriter w;
  w.Header().Set("Content-Type", "application/json");
  w.Header().Add("X-Trace", "a");
  w.Header().Add("x-trace", "b");
  // An error answer replaces the content type set first; the fields keep their order otherwise.
  HTTPError(w, "TSE not found", 404);
  w.WriteHeader(500);  // too late: the first status stands
  EXPECT_EQ(w.Status(), 404);
  EXPECT_EQ(w.Headers().Get("X-TRACE"), "a") << "the first value, names in any letter case";
  EXPECT_TRUE(w.Headers().Has("content-type"));
  EXPECT_FALSE(w.Headers().Has("Content-Length"));
  EXPECT_EQ(Wire(w),
            "HTTP/1.1 404 Not Found\r\n"
            "X-Trace: a\r\n"
            "x-trace: b\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "\r\n"
            "TSE not found\n");
}

TEST(ResponseWriterTest, StatusIs200UntilWrittenAndABodyFixesIt) {
  struct Case {
    const char* name;
    void (*write)(ResponseWriter&);
    bool headerWritten;
    int status;
  };
  const Case cases[] = {
      {"nothing written", [](ResponseWriter&) {}, false, 200},
      {"a body only", [](ResponseWriter& w) { w.Write("{}"); }, true, 200},
      {"a body, then a status", [](ResponseWriter& w) { w.Write("{}"), w.WriteHeader(404); }, true, 200},
      {"a status, then a body", [](ResponseWriter& w) { w.WriteHeader(201), w.Write("{}"); }, true, 201},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResponseWriter w;
    c.write(w);
    EXPECT_EQ(w.HeaderWritten(), c.headerWritten);
    EXPECT_EQ(w.Status(), c.status);
  }
}

}  // namespace
}  // namespace ornika
