#include "api/request_body.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/json_member_scan.hpp"
#include "support/memory_log_output.hpp"
#include "worm/error.hpp"

namespace ornika {
namespace {

Bytes B(std::string_view text) { return Bytes(text.begin(), text.end()); }

class PostDataTest : public ::testing::Test {
 protected:
  std::shared_ptr<test::MemoryLogOutput> out_ = std::make_shared<test::MemoryLogOutput>();
  test::ScopedProcessLogger logger_{test::NewMemoryLogger(Level::Info, out_)};
};

TEST_F(PostDataTest, ReadsTheDataMemberOfAJsonObject) {
  struct Case {
    std::string body;
    Bytes data;
  };
  const std::vector<Case> cases = {
      {R"({"data":"Zm9v"})", B("foo")},
      {" \t\r\n{ \"data\" : \"Zm9v\" } \r\n\t ", B("foo")},  // white space around and inside
      {R"({"DATA":"Zm9v"})", B("foo")},                      // the key in any letter case
      {R"({"Data":"Zm9v"})", B("foo")},
      {R"({"dAtA":"Zm9v"})", B("foo")},
      {R"({"d\u0061ta":"Zm9v"})", B("foo")},  // the key after unescaping
      {R"({"other":1,"data":"Zm9v","more":{"data":5},"list":[1,"x",null]})", B("foo")},
      {R"({"data":"Zg==","Data":"Zm9v"})", B("foo")},  // the last matching member wins
      {R"({"Data":"Zm9v","data":"Zg=="})", B("f")},
      {R"({"data":"Zm9v","data":null})", B("foo")},      // null leaves the member as it was
      {R"({"data":"Zm9v\r\nYmFy"})", B("foobar")},       // escaped line breaks inside the base64
      {R"({"data":"Zm9\/"})", Bytes{0x66, 0x6F, 0x7F}},  // an escaped slash
      {R"({"data":""})", {}},
      {R"({"data":null})", {}},
      {R"({})", {}},
      {R"({"dat":"Zm9v","datas":"Zm9v"})", {}},  // near misses are other members
      // Other members' values are skipped, never converted: valid JSON whatever they hold.
      {R"({"amount":1e999,"data":"Zm9v"})", B("foo")},
      {R"({"n":-0.5e-99999,"m":123456789012345678901234567890,"data":"Zm9v"})", B("foo")},
      {R"({"note":"\ud800","data":"Zm9v"})", B("foo")},  // a lone surrogate escape
      {R"({"\udc00":"\udbff\u0000","data":"Zm9v"})", B("foo")},
      {"{\"note\":\"\xC3\xA4\xF0\x9F\x98\x80\",\"data\":\"Zm9v\"}", B("foo")},  // UTF-8 text
      {R"({"nested":)" + std::string(kMaxBodyNesting - 1, '[') + std::string(kMaxBodyNesting - 1, ']') +
           R"(,"data":"Zm9v"})",
       B("foo")},  // as deep as a body may nest
      {R"(null)", {}},
      {" null ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    out_->Clear();
    const auto data = decodePostData(c.body);
    ASSERT_TRUE(data.has_value()) << data.error().Text();
    EXPECT_EQ(*data, c.data);
    EXPECT_EQ(out_->Count(), 0U);
  }
}

TEST_F(PostDataTest, RefusesBodiesThatAreNotOneObjectWithAStringMember) {
  struct Case {
    std::string body;
    std::string logged;  // the parser's text, or its start when it comes from the JSON library
    bool exact;
  };
  const std::vector<Case> cases = {
      {"", "the request body is empty", true},
      {"   ", "the request body is empty", true},
      {"not json", "syntax error at offset 1: unexpected \"o\" in a literal", true},
      {R"({"data":"Zm9v"} x)", "syntax error at offset 16: unexpected \"x\" after the JSON value", true},
      {R"({"data":"Zm9v"}{})", "syntax error at offset 15: unexpected \"{\" after the JSON value", true},
      {R"({"data":"Zm9v")", "syntax error: the request body ends after a member's value", true},
      {R"({"data":'Zm9v'})", "syntax error at offset 8: unexpected \"'\" where a value should begin", true},
      {R"({data:"Zm9v"})", "syntax error at offset 1: unexpected \"d\" where a member's key should begin", true},
      {R"({"data":"Zm9v",})", "syntax error at offset 15: unexpected \"}\" where a member's key should begin", true},
      {R"({"n":01})", "syntax error at offset 6: unexpected \"1\" after a member's value", true},
      {R"({"n":1.})", "syntax error at offset 7: unexpected \"}\" in a number", true},
      {R"({"n":"\x"})", "syntax error at offset 7: unexpected \"x\" after a backslash", true},
      {R"({"n":"\u12G4"})",
       "syntax error at offset 10: unexpected \"G\" in a \\u escape (four hexadecimal digits expected)", true},
      {"{\"n\":\"a\tb\"}",
       "syntax error at offset 7: unexpected 0x09 inside a string (control characters must be escaped)", true},
      // Bytes that are not UTF-8 are refused, and never reach the log unescaped.
      {"{\"n\":\"\xFF\"}", "invalid UTF-8 byte 0xff at offset 6", true},
      {"{\"n\":\xFF}", "syntax error at offset 5: unexpected 0xff where a value should begin", true},
      {"{\"n\":\"\xED\xA0\x80\"}", "invalid UTF-8 byte 0xed at offset 6", true},  // an encoded surrogate
      // Nesting beyond the bound is refused like any other invalid body.
      {R"({"n":)" + std::string(kMaxBodyNesting, '[') + std::string(kMaxBodyNesting, ']') + "}",
       "the request body nests deeper than 64 levels", true},
      {std::string(100000, '['), "the request body nests deeper than 64 levels", true},
      // The data member itself is converted: a lone surrogate there is refused.
      {R"({"data":"\ud800"})", "the \"data\" member cannot be decoded: [json.exception.parse_error.101]", false},
      {"\xEF\xBB\xBF{\"data\":\"Zm9v\"}", "invalid character: byte order mark before the JSON value", true},
      // A syntax error anywhere wins over a member of the wrong type.
      {R"({"data":1,)", "syntax error: the request body ends where a member's key should begin", true},
      {R"({"data":5})", "the \"data\" member holds a number, not a string", true},
      {R"({"data":-5.5})", "the \"data\" member holds a number, not a string", true},
      {R"({"data":true})", "the \"data\" member holds a boolean, not a string", true},
      {R"({"data":["Zm9v"]})", "the \"data\" member holds an array, not a string", true},
      {R"({"data":{"data":"Zm9v"}})", "the \"data\" member holds an object, not a string", true},
      {R"({"data":1,"data":"Zm9v"})", "the \"data\" member holds a number, not a string", true},
      {R"("Zm9v")", "the request body holds a string, not an object", true},
      {R"(["Zm9v"])", "the request body holds an array, not an object", true},
      {R"(42)", "the request body holds a number, not an object", true},
      {R"(false)", "the request body holds a boolean, not an object", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    out_->Clear();
    const auto data = decodePostData(c.body);
    ASSERT_FALSE(data.has_value());
    EXPECT_EQ(data.error().Text(), "Unmarshal post data failed (error: 1)");
    EXPECT_EQ(data.error().LibraryCode(), 1);
    const auto lines = out_->Lines();
    ASSERT_EQ(lines.size(), 1U);
    const auto entry = test::ParseLogEntry(lines[0]);
    EXPECT_EQ(entry.level, "ERROR");
    const std::string prefix = "Decode post data, error: ";
    if (c.exact) {
      EXPECT_EQ(entry.message, prefix + c.logged);
    } else {
      EXPECT_TRUE(entry.message.starts_with(prefix + c.logged)) << entry.message;
    }
  }
}

TEST_F(PostDataTest, RefusesDataThatIsNotStrictBase64) {
  struct Case {
    std::string body;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {R"({"data":"Zm8"})", "base64 data ends inside a group of four characters at input byte 3"},
      {R"({"data":"Zm9v YmFy"})", "illegal base64 character 0x20 at input byte 4"},
      {R"({"data":"Zm9v\tYmFy"})", "illegal base64 character 0x09 at input byte 4"},
      {R"({"data":"Zm9-"})", "illegal base64 character 0x2d at input byte 3"},
      {R"({"data":"Zg==Zg=="})", "illegal base64 padding at input byte 4"},
      {R"({"data":"\u00e4"})", "illegal base64 character 0xc3 at input byte 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    out_->Clear();
    const auto data = decodePostData(c.body);
    ASSERT_FALSE(data.has_value());
    EXPECT_EQ(data.error().Text(), "Decode base64 post data failed (error: 1)");
    EXPECT_EQ(test::Messages(*out_), std::vector<std::string>{"Decode post data, error: " + c.logged});
  }
}

TEST_F(PostDataTest, ErrorTextsQuoteNoClientBytesUnescaped) {
  // The error text goes into the log: bytes of the body that are not printable (a raw 0xFF, a
  // line break that would forge a log line) must reach it escaped.
  const std::vector<std::string> bodies = {
      "{\"data\":\"Zm9v\"} \xFF",
      "{\"x\":\"\xFF\xFE\"}",
      "\xFF",
      "{\"x\":1}\n2026-01-01 00:00:00.000\tINFO\tforged",
      R"({"data":"\ud800\"\\ \u0001"})",
      R"({"data":"\udbff\n2026-01-01 00:00:00.000\tINFO\tforged"})",
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    out_->Clear();
    EXPECT_FALSE(decodePostData(body).has_value());
    const auto messages = test::Messages(*out_);
    ASSERT_EQ(messages.size(), 1U);
    for (const char c : messages[0]) {
      EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << static_cast<int>(static_cast<unsigned char>(c)) << " in "
                                         << messages[0];
    }
  }
}

}  // namespace
}  // namespace ornika
