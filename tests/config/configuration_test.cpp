/*
 * Runs ReadConfig on real files and checks the Configuration it returns or the text of the Panic
 * it throws. Most tests are tables: a case puts something at the path, ReadConfig is called, and
 * the result is compared field by field or by its failure text. The other tests look at the disk
 * afterwards: what a first start writes when no file exists, that an existing file keeps its bytes
 * and its mode, and what a failed write leaves behind. Tests that touch the disk use a fresh
 * TempDir, so no case depends on another's files. The target operating system is passed as text,
 * so the Windows rules are tested here as well.
 */
#include "config/configuration.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <iterator>

#include <optional>
#include <regex>

#include "common/panic.hpp"
#include "support/file_size_limit.hpp"
#include "support/startup_temp_dir.hpp"

namespace ornika {
namespace {

using testing::HasSubstr;

// The token test compares this text for equality, so a change of wording in the validation has to
// be made here too. The message spells the setting ApiToken while a saved file spells it apiToken;
// both spellings are read, because keys match in any letter case.
constexpr const char* kTokenMessage =
    "Invalid configuration: the setting ApiToken must be a number with 6 digits, e.g. 123456";
// Expected for Linux alone: the same omission on windows is accepted and gives an empty field.
constexpr const char* kMountRootMessage = "Invalid configuration: `LinuxMountRootDirectory` is empty or omitted";

// The configuration ReadConfig gives for a file with `contents`, or the text of the failure.
struct Outcome {
  // Has a value exactly when ReadConfig returned; `failure` is empty then.
  std::optional<Configuration> configuration;
  std::string failure;
};

// The file exists before ReadConfig is called, so the first-start path that saves defaults is not
// taken here. Only a Panic is turned into an Outcome; another type of exception passes through and
// fails the test.
Outcome ReadFrom(const std::string& contents, const std::string& targetOS) {
  test::TempDir dir;
  const std::string path = dir.File("ornikaConfig.txt");
  test::WriteFileBytes(path, contents);
  try {
    return {ReadConfig(path, targetOS), ""};
  } catch (const Panic& p) {
    return {std::nullopt, p.what()};
  }
}

// Five texts in a row are given by position: address, port, level, token, mount root. Two swapped
// arguments still compile and give a wrong expectation.
Configuration Fields(std::string ip, std::string port, std::string level, std::string token, std::string root,
                     std::int32_t keepAlive) {
  return Configuration{std::move(ip), std::move(port), std::move(level), std::move(token), std::move(root), keepAlive};
}

// Uses EXPECT, not ASSERT, so that one run shows all the fields that differ. A field added to
// Configuration must be added here too, or these tests do not notice its value.
void ExpectFields(const Configuration& got, const Configuration& want) {
  EXPECT_EQ(got.IPAddress, want.IPAddress);
  EXPECT_EQ(got.Port, want.Port);
  EXPECT_EQ(got.LogLevel, want.LogLevel);
  EXPECT_EQ(got.APIToken, want.APIToken);
  EXPECT_EQ(got.LinuxMountRootDirectory, want.LinuxMountRootDirectory);
  EXPECT_EQ(got.TSEKeepAliveInterval, want.TSEKeepAliveInterval);
}

// A file that passes validation on Linux, with `extra` members before the required ones.
std::string LinuxFile(const std::string& extra = "") {
  // The comma is added only after a non-empty `extra`, since a stray one would be a syntax error.
  // With "Port":"1" the result is {"Port":"1","apiToken":"123456","LinuxMountRootDirectory":"/m"}.
  // The required members come last and a later duplicate wins, so `extra` cannot override the
  // token or the mount root.
  return "{" + extra + (extra.empty() ? "" : ",") + R"("apiToken":"123456","LinuxMountRootDirectory":"/m"})";
}

// Besides the single rules, the table pins the order of the checks. The text {"Port":1, has a
// wrong type before its syntax error, yet the syntax error is reported. The object
// {"apiToken":"12345"} has a short token and no mount root, and the token is reported.
TEST(ConfigurationTest, ReadingRules) {
  struct Case {
    std::string name;
    std::string os;
    std::string contents;
    std::optional<Configuration> want;  // absent: a failure whose text contains `failure`
    std::string failure;
  };
  // The defaults plus the two required values. Cases that expect this same object show that the
  // members they add change nothing.
  const Configuration minimal = Fields("0.0.0.0", "4433", "info", "123456", "/m", 0);
  // The whole int32 range is accepted, negative values included: -2147483648 is read, -2147483649
  // is refused.
  const auto withKeepAlive = [&](std::int32_t seconds) {
    Configuration c = minimal;
    c.TSEKeepAliveInterval = seconds;
    return c;
  };
  // Shared by wrong types and by numbers that do not fit. The values 30.0 and 1e2 belong here too:
  // they are whole in value, but a fraction or an exponent in the text is enough for a refusal.
  const std::string unmarshal = "json: cannot unmarshal";
  // Null and empty text are different things. Null leaves a field as it was, so a token of 123456
  // followed by a null token stays 123456, while an empty address, port or level ends as the
  // default. A null in place of the whole object counts as an empty object and then fails for its
  // missing token. Keys that differ only in letter case are one key: 111111 followed by 222222
  // gives 222222. Members inside an unknown key's value are not taken for settings.
  const Case cases[] = {
      {"required fields only", "linux", LinuxFile(), minimal, ""},
      {"every field", "linux",
       R"({"IpAddress":"10.0.0.1","Port":"8443","LogLevel":"debug","apiToken":"012345",)"
       R"("LinuxMountRootDirectory":"/mnt/tse","TSEKeepAliveInterval":30})",
       Fields("10.0.0.1", "8443", "debug", "012345", "/mnt/tse", 30), ""},
      {"empty texts take defaults", "linux", LinuxFile(R"("IpAddress":"","Port":"","LogLevel":"")"), minimal, ""},
      {"keys in any letter case", "linux",
       R"({"ApiToken":"654321","linuxmountrootdirectory":"/x","IPADDRESS":"1.2.3.4","port":"1",)"
       R"("loglevel":"error","tsekeepaliveinterval":5})",
       Fields("1.2.3.4", "1", "error", "654321", "/x", 5), ""},
      {"later duplicate wins", "linux", LinuxFile(R"("Port":"1","Port":"2")") + "",
       Fields("0.0.0.0", "2", "info", "123456", "/m", 0), ""},
      {"exact and folded key: the later wins", "linux",
       R"({"apiToken":"111111","APITOKEN":"222222","LinuxMountRootDirectory":"/m"})",
       Fields("0.0.0.0", "4433", "info", "222222", "/m", 0), ""},
      {"null leaves a field unchanged", "linux",
       R"({"apiToken":"123456","apiToken":null,"LinuxMountRootDirectory":"/m","IpAddress":null,"TSEKeepAliveInterval":null})",
       minimal, ""},
      {"unknown keys ignored, nested values too", "linux",
       LinuxFile(R"("Comment":{"apiToken":"999999","list":[1,{"Port":2}],"n":null},"Other":[true,1.5])"), minimal, ""},
      {"surrounding white space", "linux", " \n\t" + LinuxFile() + "\r\n ", minimal, ""},
      {"keep-alive 30", "linux", LinuxFile(R"("TSEKeepAliveInterval":30)"), withKeepAlive(30), ""},
      {"keep-alive largest int32", "linux", LinuxFile(R"("TSEKeepAliveInterval":2147483647)"),
       withKeepAlive(2147483647), ""},
      {"keep-alive smallest int32", "linux", LinuxFile(R"("TSEKeepAliveInterval":-2147483648)"),
       withKeepAlive(std::numeric_limits<std::int32_t>::min()), ""},
      {"keep-alive minus zero", "linux", LinuxFile(R"("TSEKeepAliveInterval":-0)"), withKeepAlive(0), ""},
      {"windows without mount root", "windows", R"({"apiToken":"000000"})",
       Fields("0.0.0.0", "4433", "info", "000000", "", 0), ""},
      {"keep-alive above int32", "linux", LinuxFile(R"("TSEKeepAliveInterval":2147483648)"), std::nullopt, unmarshal},
      {"keep-alive below int32", "linux", LinuxFile(R"("TSEKeepAliveInterval":-2147483649)"), std::nullopt, unmarshal},
      {"keep-alive beyond 64 bits", "linux", LinuxFile(R"("TSEKeepAliveInterval":99999999999999999999)"), std::nullopt,
       unmarshal},
      {"keep-alive with fraction", "linux", LinuxFile(R"("TSEKeepAliveInterval":30.0)"), std::nullopt, unmarshal},
      {"keep-alive with exponent", "linux", LinuxFile(R"("TSEKeepAliveInterval":1e2)"), std::nullopt, unmarshal},
      {"keep-alive as text", "linux", LinuxFile(R"("TSEKeepAliveInterval":"30")"), std::nullopt, unmarshal},
      {"port as number", "linux", LinuxFile(R"("Port":4433)"), std::nullopt, unmarshal},
      {"token as number", "linux", R"({"apiToken":123456,"LinuxMountRootDirectory":"/m"})", std::nullopt, unmarshal},
      {"address as bool", "linux", LinuxFile(R"("IpAddress":true)"), std::nullopt, unmarshal},
      {"level as array", "linux", LinuxFile(R"("LogLevel":["info"])"), std::nullopt, unmarshal},
      {"port as object", "linux", LinuxFile(R"("port":{})"), std::nullopt, unmarshal},
      {"top-level array", "linux", R"([{"apiToken":"123456"}])", std::nullopt, unmarshal},
      {"top-level number", "linux", "42", std::nullopt, unmarshal},
      {"top-level text", "linux", R"("x")", std::nullopt, unmarshal},
      {"top-level null is an empty object", "windows", "null", std::nullopt, kTokenMessage},
      {"empty file", "linux", "", std::nullopt, "parse error"},
      {"white space only", "linux", " \n", std::nullopt, "parse error"},
      {"unclosed object", "linux", R"({"apiToken":"123456")", std::nullopt, "parse error"},
      {"trailing comma", "linux", R"({"apiToken":"123456",})", std::nullopt, "parse error"},
      {"trailing text", "linux", LinuxFile() + " x", std::nullopt, "parse error"},
      {"second object", "linux", LinuxFile() + "{}", std::nullopt, "parse error"},
      {"comment", "linux", "// settings\n" + LinuxFile(), std::nullopt, "parse error"},
      {"single quotes", "linux", "{'apiToken':'123456'}", std::nullopt, "parse error"},
      {"byte-order mark", "linux", "\xEF\xBB\xBF" + LinuxFile(), std::nullopt, "byte-order mark"},
      {"syntax error wins over an earlier type error", "linux", R"({"Port":1,)", std::nullopt, "parse error"},
      {"mount root empty", "linux", R"({"apiToken":"123456","LinuxMountRootDirectory":""})", std::nullopt,
       kMountRootMessage},
      {"mount root absent", "linux", R"({"apiToken":"123456"})", std::nullopt, kMountRootMessage},
      {"token checked before mount root", "linux", R"({"apiToken":"12345"})", std::nullopt, kTokenMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome got = ReadFrom(c.contents, c.os);
    if (c.want) {
      // Must be an ASSERT: the next line dereferences the optional.
      ASSERT_TRUE(got.configuration) << got.failure;
      ExpectFields(*got.configuration, *c.want);
    } else {
      EXPECT_FALSE(got.configuration);
      EXPECT_THAT(got.failure, HasSubstr(c.failure));
    }
  }
}

// The token is text, so leading zeros count and are kept: 000000 and 098765 are valid. The length
// alone does not decide: "+98765" has six characters but only five digits. Digits from outside
// ASCII are refused as well.
TEST(ConfigurationTest, APITokenMustBeSixDecimalDigits) {
  struct Case {
    std::string member;  // the "apiToken" member, or another one when the token is absent
    bool valid;
  };
  const Case cases[] = {
      {R"("apiToken":"000000")", true},   {R"("apiToken":"098765")", true},        {R"("apiToken":"98765")", false},
      {R"("apiToken":"9876543")", false}, {R"("apiToken":"98765a")", false},       {R"("apiToken":"+98765")", false},
      {R"("apiToken":"-98765")", false},  {R"("apiToken":" 98765")", false},       {R"("apiToken":"987 65")", false},
      {R"("apiToken":"")", false},        {R"("apiToken":"９８７６５４")", false},  // full-width digits
      {R"("Comment":"no token")", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    // The mount root is always given, so the token is the only member that can be refused.
    const Outcome got = ReadFrom("{" + c.member + R"(,"LinuxMountRootDirectory":"/m"})", "linux");
    EXPECT_EQ(got.configuration.has_value(), c.valid) << got.failure;
    if (!c.valid) {
      EXPECT_EQ(got.failure, kTokenMessage);  // the refused value is not shown
    }
  }
}

// A port has one to five digits and a value from 1 to 65535, and is kept as written: "08443" stays
// "08443". "004433" is refused for its six digits, although its value would fit. 70138 is 65536 +
// 4602, so a check made after cutting the number to 16 bits would wrongly accept it as 4602.
TEST(ConfigurationTest, PortMustBeADecimalNumberFromOneTo65535) {
  struct Case {
    std::string port;  // the JSON text of the value
    std::string want;  // the port read; empty: refused
  };
  const Case cases[] = {
      {R"("1")", "1"},     {R"("4433")", "4433"}, {R"("65535")", "65535"}, {R"("08443")", "08443"},
      {R"("")", "4433"},   {"null", "4433"},      {R"("0")", ""},          {R"("00000")", ""},
      {R"("65536")", ""},  {R"("70138")", ""},    {R"("004433")", ""},     {R"("99999999999999999999")", ""},
      {R"("-1")", ""},     {R"("+443")", ""},     {R"(" 443")", ""},       {R"("443 ")", ""},
      {R"("4e3")", ""},    {R"("0x1bb")", ""},    {R"("https")", ""},      {R"("443\u0000")", ""},
      {R"("４４３")", ""},  // full-width digits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    const Outcome got = ReadFrom(LinuxFile(R"("Port":)" + c.port), "linux");
    // An empty `want` stands for a refusal, which is why the accepted empty port has to name its
    // default.
    if (!c.want.empty()) {
      ASSERT_TRUE(got.configuration) << got.failure;
      EXPECT_EQ(got.configuration->Port, c.want);
    } else {
      EXPECT_FALSE(got.configuration);
      EXPECT_THAT(got.failure, HasSubstr("Invalid configuration: the setting Port must be a number from 1 to 65535"));
    }
  }
}

// Links are followed, and what counts is the file at their end: a link to a regular file is read,
// a link to a device is refused.
TEST(ConfigurationTest, OnlyARegularFileOfSensibleSizeIsRead) {
  // Each of these, in the configuration file's place, is refused at once: none may block the
  // start-up or fill the memory.
  const std::string valid = LinuxFile();
  // The limit is inclusive: 65536 bytes are read, 65537 are refused. It repeats the limit of the
  // code under test, and the messages below spell it in digits, so they have to change together.
  constexpr std::size_t kLimit = 64 * 1024;
  struct Case {
    std::string name;
    // Creates the case's object at `path`, where nothing exists yet.
    std::function<void(const std::string& path)> make;
    std::string failure;  // empty: read as a configuration
  };
  // The two cases at the limit pad valid JSON with spaces, which the parser ignores, so that only
  // the size decides. The valid text has 52 bytes: 65484 spaces reach the limit, 65485 exceed it
  // by one.
  const Case cases[] = {
      {"a FIFO without a writer", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "not a regular file"},
      {"a link to /dev/zero", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "not a regular file"},
      {"a link to /dev/null", [](const std::string& p) { std::filesystem::create_symlink("/dev/null", p); },
       "not a regular file"},
      {"a huge sparse file",
       [](const std::string& p) {
         test::WriteFileBytes(p, "{");
         // 8 << 30 is 8589934592, the number in the expected message. The shift is done in
         // uintmax_t because the result does not fit a 32-bit int. Growing the file this way
         // writes no data, so it needs hardly any disk space where sparse files are supported.
         std::filesystem::resize_file(p, std::uintmax_t{8} << 30);
       },
       "file too large (8589934592 bytes, at most 65536)"},
      {"one byte over the limit",
       [&](const std::string& p) { test::WriteFileBytes(p, valid + std::string(kLimit + 1 - valid.size(), ' ')); },
       "file too large (65537 bytes, at most 65536)"},
      {"exactly the limit",
       [&](const std::string& p) { test::WriteFileBytes(p, valid + std::string(kLimit - valid.size(), ' ')); }, ""},
      {"a link to a regular file",
       [&](const std::string& p) {
         test::WriteFileBytes(p + ".real", valid);
         std::filesystem::create_symlink(p + ".real", p);
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = dir.File("ornikaConfig.txt");
    c.make(path);
    try {
      const Configuration got = ReadConfig(path, "linux");
      // Reached only when ReadConfig returned, so a case that names a failure fails here.
      EXPECT_TRUE(c.failure.empty()) << "read as a configuration";
      // The known token shows that the contents were read, and not replaced by a new default
      // configuration with a random token.
      EXPECT_EQ(got.APIToken, "123456");
    } catch (const Panic& p) {
      // Compares the complete message. For a case that should be read, `failure` is empty and no
      // real message matches, so an unexpected Panic fails here too.
      EXPECT_EQ(std::string(p.what()), "read " + path + ": " + c.failure);
    }
  }
}

// Reads the same path twice: the first call finds no file, makes the defaults with a new token and
// saves them; the second reads what was saved. The results may differ. On windows the file holds
// only the token, so the mount root is /media/dalvex_tse in the first result and empty in the
// second.
TEST(ConfigurationTest, FirstStartWritesTheVisibleFieldsOfTheTargetOS) {
  struct Case {
    std::string os;
    std::string pattern;
    std::string mountRoot;  // as the second start reads it back
  };
  const Case cases[] = {
      {"windows", "\\{\n    \"apiToken\": \"([0-9]{6})\"\n\\}", ""},
      {"linux", "\\{\n    \"LinuxMountRootDirectory\": \"/media/dalvex_tse\",\n    \"apiToken\": \"([0-9]{6})\"\n\\}",
       "/media/dalvex_tse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.os);
    test::TempDir dir;
    const std::string path = dir.File("ornikaConfig.txt");

    const Configuration first = ReadConfig(path, c.os);
    // The token is random and is compared with itself here; its form and its place in the file are
    // checked below.
    ExpectFields(first, Fields("0.0.0.0", "4433", "info", first.APIToken, "/media/dalvex_tse", 0));
    const std::string written = test::ReadFileBytes(path);
    std::smatch match;
    // regex_match has to cover the whole text, so a further field or a newline after the closing
    // brace fails. Group 1 is the token.
    ASSERT_TRUE(std::regex_match(written, match, std::regex(c.pattern))) << written;
    EXPECT_EQ(match[1].str(), first.APIToken);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The mask 07777 drops the file type and keeps the permission bits. The file holds the token,
    // so only its owner may read it.
    EXPECT_EQ(status.st_mode & 07777, 0600U);

    const Configuration second = ReadConfig(path, c.os);
    ExpectFields(second, Fields("0.0.0.0", "4433", "info", first.APIToken, c.mountRoot, 0));
    EXPECT_EQ(test::ReadFileBytes(path), written);  // a second start leaves the file as it is
  }
}

TEST(ConfigurationTest, AnExistingFileIsNeverRewritten) {
  test::TempDir dir;
  const std::string path = dir.File("ornikaConfig.txt");
  // Differs from what a save would write in key spelling, spacing, an unknown member and the final
  // newline, so a rewrite could not go unnoticed. The mode set below differs from a saved file's
  // 0600 for the same reason.
  const std::string contents = "{ \"ApiToken\" : \"123456\", \"LinuxMountRootDirectory\": \"/m\", \"Comment\": 1 }\n";
  test::WriteFileBytes(path, contents);
  ::chmod(path.c_str(), 0644);
  const Configuration c = ReadConfig(path, "linux");
  // The default is filled in for the caller only; the file still has no port.
  EXPECT_EQ(c.Port, "4433");
  EXPECT_EQ(test::ReadFileBytes(path), contents);
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644U);
}

TEST(ConfigurationTest, SavedTextsUseStandardEscapingWithHTMLCharactersEscaped) {
  Configuration c;
  c.APIToken = "123456";
  c.LinuxMountRootDirectory =
      "a<b>&\"\\/\n\t\r\b\f\x01\x1f\x7f"
      "\xC3\xA9\xE2\x80\xA8\xE2\x80\xA9\xFFz";
  EXPECT_EQ(c.serializeVisibleFieldsLinux(),
            "{\n    \"LinuxMountRootDirectory\": "
            "\"a\\u003cb\\u003e\\u0026\\\"\\\\/\\n\\t\\r\\b\\f\\u0001\\u001f\x7f\xC3\xA9\\u2028\\u2029\\ufffdz\",\n"
            "    \"apiToken\": \"123456\"\n}");
  // The mount root is set in this object, yet the Windows form leaves it out.
  EXPECT_EQ(c.serializeVisibleFieldsWindows(), "{\n    \"apiToken\": \"123456\"\n}");
}

// Nothing exists at either path, so ReadConfig takes the first-start way and the failure comes
// from saving.
TEST(ConfigurationTest, SaveFailuresArePanicsWithTheirText) {
  test::TempDir dir;
  struct Case {
    std::string name;
    std::string path;
    std::string os;
    std::string failure;
  };
  // This folder is never created: saving does not make missing folders but reports the system's
  // error.
  const std::string inMissingFolder = dir.File("missing") + "/ornikaConfig.txt";
  const Case cases[] = {
      {"unsupported operating system", dir.File("a.txt"), "macos",
       "Operating system macos is not supported. Supported operating systems: windows, linux"},
      {"installation folder missing", inMissingFolder, "linux",
       "open " + inMissingFolder + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ReadConfig(c.path, c.os);
      // Without this line a call that returned normally would pass as a success.
      ADD_FAILURE() << "no failure";
    } catch (const Panic& p) {
      EXPECT_EQ(std::string(p.what()), c.failure);
    }
    // A refused save must not leave an empty or partial file, which the next start would try to
    // read.
    EXPECT_FALSE(std::filesystem::exists(c.path));
  }
}

using test::ScopedFileSizeLimit;

TEST(ConfigurationTest, AFirstWriteThatFailsLeavesNoFileSoTheNextStartCreatesIt) {
  // A first start whose write fails half-way (here: the disk takes 10 bytes) must not leave a cut
  // file that every later start refuses.
  test::TempDir dir;
  const std::string path = dir.File("ornikaConfig.txt");
  {
    // Ten bytes end inside the first key of the JSON. The block confines the limit to this one
    // start, since the later start has to write its file in full.
    const ScopedFileSizeLimit fullDisk(10);
    EXPECT_THROW(ReadConfig(path, "linux"), Panic);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  // Counts the folder's entries. Zero covers temporary files of whatever name, not just the
  // configuration file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 0)
      << "the temporary file is left behind";
  const Configuration next = ReadConfig(path, "linux");
  EXPECT_EQ(next.APIToken.size(), 6U);
  // Reading the same token back shows that the second attempt saved a complete file.
  EXPECT_EQ(ReadConfig(path, "linux").APIToken, next.APIToken);
}

// Calls save directly, because ReadConfig would read the existing file and not save at all.
// Finding a file there is reported by the result false and not by a Panic.
TEST(ConfigurationTest, SaveNeverReplacesAFileThatAppearedMeanwhile) {
  test::TempDir dir;
  const std::string path = dir.File("ornikaConfig.txt");
  test::WriteFileBytes(path, "{\"apiToken\":\"654321\"}");
  Configuration c = newDefaultConfig();
  EXPECT_FALSE(c.save(path, "windows"));
  EXPECT_EQ(test::ReadFileBytes(path), "{\"apiToken\":\"654321\"}");
  // The one entry is the file that was there before; no temporary file stays beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1);
}

// A folder must not be taken for an absent file, which would lead into the first-start save. It is
// reported with the system's own text, unlike the FIFO and the devices above.
TEST(ConfigurationTest, AnUnreadableFileIsAPanicWithTheReadError) {
  test::TempDir dir;
  const std::string path = dir.File("ornikaConfig.txt");
  std::filesystem::create_directory(path);  // a folder where the file should be
  try {
    ReadConfig(path, "linux");
    ADD_FAILURE() << "no failure";
  } catch (const Panic& p) {
    EXPECT_EQ(std::string(p.what()), "read " + path + ": Is a directory");
  }
}

}  // namespace
}  // namespace ornika
