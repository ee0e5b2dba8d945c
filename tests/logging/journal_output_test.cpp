#include "logging/journal_output.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "logging/service_logger.hpp"
#include "support/memory_log_output.hpp"
#include "support/startup_temp_dir.hpp"

namespace ornika {
namespace {

using testing::HasSubstr;

// The fields of one entry in the journal's native form; a malformed entry fails the test.
std::map<std::string, std::string> DecodeEntry(const std::string& entry) {
  // A field name ends at '=' or at a newline, whichever comes first. After '=' the value runs to
  // the end of the line; after a newline come an 8-byte length, the value and a closing newline,
  // which lets a value hold line breaks.
  std::map<std::string, std::string> fields;
  std::size_t at = 0;
  while (at < entry.size()) {
    const std::size_t end = entry.find_first_of("=\n", at);
    EXPECT_NE(end, std::string::npos) << "unterminated field";
    if (end == std::string::npos) break;
    const std::string name = entry.substr(at, end - at);
    if (entry[end] == '=') {
      const std::size_t lineEnd = entry.find('\n', end);
      fields[name] = entry.substr(end + 1, lineEnd - end - 1);
      at = lineEnd + 1;
    } else {
      std::uint64_t length = 0;
      // The length is little-endian, so the loop starts at the highest byte and shifts down to the
      // lowest: 09 followed by seven zero bytes gives 9. The cast to unsigned char keeps bytes
      // from 0x80 up from being sign-extended.
      for (std::size_t i = 8; i-- > 0;) length = (length << 8U) | static_cast<unsigned char>(entry[end + 1 + i]);
      fields[name] = entry.substr(end + 9, length);
      EXPECT_EQ(entry[end + 9 + length], '\n');
      // Skips the newline after the name, the 8 length bytes, the value and its closing newline.
      // For MESSAGE with a 9-byte value, end is 7 and the next field starts at 26.
      at = end + 10 + length;
    }
  }
  return fields;
}

// A datagram socket standing in for the journal's.
class FakeJournal {
 public:
  FakeJournal() : path_(dir_.File("journal.socket")) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and at most size - 1 bytes are copied, so the path stays
    // null-terminated.
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // The kernel caps this at its own limit, so the size is a request and not a guarantee.
    const int big = 4 * 1024 * 1024;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  }
  ~FakeJournal() { Close(); }
  FakeJournal(const FakeJournal&) = delete;
  FakeJournal& operator=(const FakeJournal&) = delete;

  [[nodiscard]] const std::string& Path() const { return path_; }
  // May be called twice, by a test and again by the destructor. Setting fd_ to -1 keeps the second
  // call from closing a descriptor number that has been reused since. Removing the path makes
  // later sends to it fail.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
  }

  // The next entry sent, from a datagram or from the memory file passed with an empty one;
  // nullopt when none is waiting.
  std::optional<std::string> Receive() {
    std::string buffer(8 * 1024 * 1024, '\0');
    iovec part{buffer.data(), buffer.size()};
    // The control data is read in place through a cmsghdr pointer, so the array needs that type's
    // alignment.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_DONTWAIT makes an empty queue return at once with an error, which becomes nullopt.
    const ssize_t n = ::recvmsg(fd_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) return std::nullopt;
    if (const cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr && header->cmsg_type == SCM_RIGHTS) {
      int file = -1;
      std::memcpy(&file, CMSG_DATA(header), sizeof file);
      EXPECT_EQ(n, 0) << "a memory file comes with an empty datagram";
      // The write seal means the sender can no longer change the contents while the receiver reads
      // them.
      EXPECT_EQ(::fcntl(file, F_GET_SEALS) & F_SEAL_WRITE, F_SEAL_WRITE);
      struct stat status {};
      ::fstat(file, &status);
      std::string entry(static_cast<std::size_t>(status.st_size), '\0');
      // A passed descriptor shares its file offset with the sender's, which may stand at the end
      // after writing; pread from 0 does not depend on it.
      EXPECT_EQ(::pread(file, entry.data(), entry.size(), 0), status.st_size);
      ::close(file);
      return entry;
    }
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
  }

 private:
  // Must stay declared before path_, whose initialiser asks dir_ for the file name.
  test::TempDir dir_;
  std::string path_;
  int fd_ = -1;
};

// Both ends of a pipe, standing in for standard output.
struct Pipe {
  // O_NONBLOCK lets Read() return an empty string on an empty pipe instead of hanging the test.
  Pipe() { EXPECT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0); }
  ~Pipe() {
    ::close(ends[0]);
    ::close(ends[1]);
  }
  // A copy would close the same two descriptors a second time.
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  // JOURNAL_STREAM as systemd sets it for this pipe.
  [[nodiscard]] std::string Stream() const {
    struct stat status {};
    ::fstat(ends[1], &status);
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
  }
  [[nodiscard]] std::string Read() const {
    char buffer[65536];
    const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }
  int ends[2] = {-1, -1};
};

TEST(JournalOutputTest, FieldsInTheNativeForm) {
  EXPECT_EQ(EncodeJournalEntry({{"PRIORITY", "3"}, {"MESSAGE", "one line"}}), "PRIORITY=3\nMESSAGE=one line\n");
  // 7 name bytes, a newline, 8 length bytes, 9 value bytes and a newline make 26. The size is
  // given because the literal contains null bytes, at which the string would otherwise end.
  EXPECT_EQ(EncodeJournalEntry({{"MESSAGE", "two\nlines"}}),
            std::string("MESSAGE\n\x09\0\0\0\0\0\0\0two\nlines\n", 26));
  EXPECT_EQ(EncodeJournalEntry({{"MESSAGE", ""}}), "MESSAGE=\n");
}

TEST(JournalOutputTest, TheStreamIsTheDeviceAndInodeOfStandardOutput) {
  Pipe out;
  Pipe other;
  struct Case {
    std::string name;
    std::optional<std::string> stream;
    bool journal;
  };
  // The other pipe lies on the same device, so it is the inode that tells the two apart. The
  // trailing "x" shows that a correct beginning is not enough: the whole text has to match.
  const Case cases[] = {
      {"this pipe", out.Stream(), true},
      {"another pipe", other.Stream(), false},
      {"unset", std::nullopt, false},
      {"empty", "", false},
      {"no colon", "12345", false},
      {"letters", "8:abc", false},
      {"trailing text", out.Stream() + "x", false},
      {"negative", "-1:5", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsJournalStream(out.ends[1], c.stream ? c.stream->c_str() : nullptr), c.journal);
  }
}

TEST(JournalOutputTest, EachEntryGoesToTheJournalWithItsPriorityPlaceAndMessageOnce) {
  FakeJournal journal;
  Pipe out;
  const std::string stream = out.Stream();
  test::TempDir dir;
  Logger logger = NewServiceLogger("debug", dir.Path().string(), 50, 1,
                                   NewConsoleOutput(out.ends[1], stream.c_str(), journal.Path()));
  struct Case {
    Level level;
    std::string priority;
  };
  // These are the syslog severities: 7 debug, 6 info, 4 warning, 3 error, 2 critical. 5, notice,
  // has no level here.
  const Case cases[] = {
      {Level::Debug, "7"}, {Level::Info, "6"}, {Level::Warn, "4"}, {Level::Error, "3"}, {Level::Panic, "2"},
  };
  std::vector<std::string> codeLines;
  for (const auto& c : cases) {
    SCOPED_TRACE(LevelName(c.level));
    // The line break forces MESSAGE into the length-prefixed form, so the decoder's second branch
    // is exercised too.
    const std::string message = fmt::format("entry at {}\nwith a second line", LevelName(c.level));
    // A separate call for each level gives each entry its own source line, which the comparison
    // with log.txt below relies on.
    switch (c.level) {
      case Level::Debug:
        logger.Debug("{}", message);
        break;
      case Level::Info:
        logger.Info("{}", message);
        break;
      case Level::Warn:
        logger.Warn("{}", message);
        break;
      case Level::Error:
        logger.Error("{}", message);
        break;
      case Level::Panic:
        EXPECT_THROW(logger.Panic("{}", message), Panic);
        break;
    }
    const auto entry = journal.Receive();
    ASSERT_TRUE(entry);
    const auto fields = DecodeEntry(*entry);
    EXPECT_EQ(fields.at("PRIORITY"), c.priority);
    EXPECT_THAT(fields.at("CODE_FILE"), testing::EndsWith("logging/journal_output_test.cpp"));
    codeLines.push_back(fields.at("CODE_LINE"));
    EXPECT_FALSE(fields.at("SYSLOG_IDENTIFIER").empty());
    if (c.level == Level::Panic) {
      // The stack trace in the same entry, after the message.
      EXPECT_THAT(fields.at("MESSAGE"), testing::StartsWith(message + "\n"));
      EXPECT_THAT(fields.at("MESSAGE"), HasSubstr("journal_output_test.cpp:"));
    } else {
      EXPECT_EQ(fields.at("MESSAGE"), message);  // no time stamp, no level
    }
    EXPECT_FALSE(journal.Receive()) << "one entry per call";
  }
  EXPECT_EQ(out.Read(), "") << "standard output is left to the journal";
  // log.txt keeps its lines as ever.
  const std::string file = test::ReadFileBytes(dir.Path() / "log.txt");
  EXPECT_THAT(file, testing::ContainsRegex("[0-9:. -]+\tDEBUG\tlogging/journal_output_test.cpp:[0-9]+\tentry at "
                                           "DEBUG\nwith a second line\n"));
  EXPECT_THAT(file, HasSubstr("\tPANIC\tlogging/journal_output_test.cpp:"));
  // The journal names the same source lines as the caller fields of log.txt.
  std::vector<std::string> callerLines;
  // Requiring a level between tabs before the path leaves out the stack trace of the panic entry,
  // which also names this source file.
  const std::regex caller("\t(?:DEBUG|INFO|WARN|ERROR|PANIC)\tlogging/journal_output_test\\.cpp:([0-9]+)\t");
  for (auto it = std::sregex_iterator(file.begin(), file.end(), caller); it != std::sregex_iterator(); ++it) {
    callerLines.push_back((*it)[1].str());
  }
  EXPECT_EQ(codeLines, callerLines);
  EXPECT_EQ(codeLines.size(), 5U);
}

TEST(JournalOutputTest, AnEntryTooLargeForADatagramTravelsInASealedMemoryFile) {
  FakeJournal journal;
  Pipe out;
  const std::string stream = out.Stream();
  auto console = NewConsoleOutput(out.ends[1], stream.c_str(), journal.Path());
  // 3 MiB without a line break, so the field keeps the NAME=value form. Receive() accepts either
  // way of sending and checks the write seal when a descriptor arrives.
  const std::string message(3 * 1024 * 1024, 'm');
  const std::string line = "time\tINFO\t" + message + "\n";
  ASSERT_TRUE(console->WriteRecord({Level::Info, line, message, {}, "src/x.cpp", 7}));
  const auto entry = journal.Receive();
  ASSERT_TRUE(entry);
  EXPECT_EQ(DecodeEntry(*entry).at("MESSAGE"), message);
}

TEST(JournalOutputTest, WithoutTheJournalStandardOutputKeepsItsLines) {
  FakeJournal journal;
  Pipe out;
  Pipe other;
  const std::string line = "2021-03-18 10:30:00.123\tINFO\thello\n";
  const LogRecord record{Level::Info, line, "hello", {}, "src/x.cpp", 7};
  struct Case {
    std::string name;
    std::optional<std::string> stream;
    bool journalAway;
  };
  // The case that closes the journal has to come last, as the socket is not opened again.
  const Case cases[] = {
      {"no JOURNAL_STREAM", std::nullopt, false},
      {"JOURNAL_STREAM of another stream", other.Stream(), false},
      {"the journal's socket is away", out.Stream(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.journalAway) journal.Close();
    auto console = NewConsoleOutput(out.ends[1], c.stream ? c.stream->c_str() : nullptr, journal.Path());
    ASSERT_TRUE(console->WriteRecord(record));
    EXPECT_EQ(out.Read(), line);
    // After Close(), Receive() returns nullopt whatever was sent, so the check would prove nothing
    // there.
    if (!c.journalAway) {
      EXPECT_FALSE(journal.Receive());
    }
  }
}

}  // namespace
}  // namespace ornika
