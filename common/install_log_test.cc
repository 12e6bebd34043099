/*
 * Logs entries through the printing, text, message and file error calls, then compares the stored
 * bytes, the opens and writes, or the records on the problem channel with text built by hand. The
 * fixtures hold a test installation, and Load starts a fresh load state, which brings back the
 * separator and takes in the problem descriptor from the environment. Exact CR LF checks use Log
 * directly, while LogLines gives the same log without separators and with bare line feeds. File
 * error tests must set the last-error code just before the report, because ReportFileError reads
 * it first.
 */
#include "common/install_log.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/file_ops.h"
#include "common/library_state.h"
#include "common/testing/spy_file_system.h"
#include "tests/support/fault_injection.h"
#include "tests/support/installation.h"
#include "zvmig/zvmig.h"

namespace zvmig {
namespace {

using ::testing::HasSubstr;
using testing::LogLines;
using testing::TestInstallation;

// The separator as stored: the library writes a line feed, 70 '#' and a line feed (72 bytes), and
// text mode turns each line feed into CR LF, which makes 74 bytes in the file.
const std::string kSeparator = "\r\n" + std::string(70, '#') + "\r\n";

class InstallLogTest : public ::testing::Test {
 protected:
  void SetUp() override { inst_.Load(); }
  TestInstallation inst_;
};

// The second Load appends to the same file, so the separator comes once per load and not once per
// file: before "first" and again before "third", but not before "second".
TEST_F(InstallLogTest, EachLoadBeginsWithOneSeparatorAndEveryLineEndsInCrLf) {
  EXPECT_EQ(LogText("first"), kLogWritten);
  EXPECT_EQ(LogPrint("second %d [%s]", 7, "X"), kLogWritten);
  inst_.Load();
  EXPECT_EQ(LogText("third"), kLogWritten);
  EXPECT_EQ(inst_.Log(), kSeparator + "first\r\nsecond 7 [X]\r\n" + kSeparator + "third\r\n");
}

TEST_F(InstallLogTest, LineFeedsOfTheEntry) {
  struct Case {
    const char* text;
    const char* stored;
  } cases[] = {
      {"ends with LF\n", "ends with LF\r\n"},  // no second line feed
      {"\nheader", "\r\nheader\r\n"},          // begins with an empty line
      {"", "\r\n"},                            // an empty entry is an empty line
      {"two\nlines", "two\r\nlines\r\n"},      // inner LF stored as CR LF too
  };
  // One load covers the whole table, so the separator is expected once, in front of the first
  // case. A line feed is added only where the text does not already end in one; the empty text
  // therefore becomes a single line feed.
  std::string expected = kSeparator;
  for (const Case& c : cases) {
    LogText(c.text);
    expected += c.stored;
  }
  EXPECT_EQ(inst_.Log(), expected);
}

// Without a LogSession each entry opens and closes the log itself. The single write on the first
// open carries the separator, the entry with its inner line feed and the closing line feed
// together; split writes would let another process's entry in between.
TEST_F(InstallLogTest, EntryAndSeparatorReachTheFileInOneWrite) {
  auto* spy = testing::SpyFileSystem::Install();
  LogText("Failed to open file X\nfile not found.");
  LogText("second");
  ASSERT_EQ(spy->opened.size(), 2u);  // one open per entry
  for (const auto& o : spy->opened) {
    EXPECT_EQ(o.path, "C:\\WINDOWS/FAXINST.LOG");
    EXPECT_EQ(o.writes, 1);
  }
  EXPECT_EQ(inst_.Log(), kSeparator + "Failed to open file X\r\nfile not found.\r\nsecond\r\n");
}

TEST_F(InstallLogTest, ACallsEntriesShareOneOpenAndEachIsInTheFileOnceWritten) {
  testing::FaultyFileSystem* handles = testing::InstallFaultyFileSystem();
  auto* spy = testing::SpyFileSystem::Install();
  {
    LogSession call;
    LogText("first");
    // In the file before the call ends: a process killed now has lost nothing it logged.
    EXPECT_EQ(inst_.Log(), kSeparator + "first\r\n");
    {
      // Nested sessions are counted: this one raises the count to 2 and its end lowers it to 1, so
      // the handle stays open until the outer session brings the count to 0.
      LogSession inner;
      LogPrint("second %d", 2);
    }
    EXPECT_EQ(handles->openHandles().size(), 1u);  // the inner end leaves the log open
    LogText("third\nline");
    EXPECT_EQ(inst_.Log(), kSeparator + "first\r\nsecond 2\r\nthird\r\nline\r\n");
  }
  EXPECT_TRUE(handles->openHandles().empty());
  ASSERT_EQ(spy->opened.size(), 1u);
  EXPECT_EQ(spy->opened[0].writes, 3);  // still one write per entry
  LogText("outside");                   // no call: opened and closed for the entry
  EXPECT_EQ(spy->opened.size(), 2u);
  EXPECT_TRUE(handles->openHandles().empty());
  EXPECT_EQ(LogLines(inst_.Log()), "first\nsecond 2\nthird\nline\noutside\n");
}

TEST_F(InstallLogTest, ProcessesAppendingAtOnceNeverSplitAnEntry) {
  // The forked children inherit the state in which the first write is already done. Without this
  // entry each of the four would put a separator of its own between the others' entries.
  LogText("start");  // the separator is out of the way before the writers fork
  constexpr int kWriters = 4;
  constexpr int kEntries = 200;
  const std::string filler(300, 'z');
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < kEntries; ++i) {
        // Each entry is two lines and at most 329 characters (19 before the filler, 300 of filler,
        // 10 for the line feed and the end line), well under 499, so none is cut and the lines can
        // be checked in pairs.
        LogPrint("writer %d entry %d %s\nend %d %d", w, i, filler.c_str(), w, i);
      }
      // _exit ends the child without running exit handlers or flushing stdio buffers copied from
      // the parent, and keeps it from going on with the test itself.
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::istringstream lines(LogLines(inst_.Log()));
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "start");
  std::set<std::string> seen;
  int entries = 0;
  // Lines are taken two at a time. An entry split by another writer would break the pairing or the
  // match of writer and entry numbers between the two lines.
  while (std::getline(lines, line)) {
    std::string second;
    ASSERT_TRUE(std::getline(lines, second)) << line;
    int w = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "writer %d entry %d", &w, &i), 2) << line;
    EXPECT_EQ(line, "writer " + std::to_string(w) + " entry " + std::to_string(i) + " " + filler);
    EXPECT_EQ(second, "end " + std::to_string(w) + " " + std::to_string(i));
    seen.insert(line);
    ++entries;
  }
  EXPECT_EQ(entries, kWriters * kEntries);
  // The count alone could hide a lost entry behind a repeated one; 800 distinct first lines among
  // 800 entries rule that out.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kEntries));
}

TEST_F(InstallLogTest, ReportFileErrorWordsTheLastErrorCode) {
  struct Case {
    char op;
    int code;
    const char* head;
    const char* detail;
    int16_t status;
    bool stops;
  } cases[] = {
      {'o', kENOENT, "Failed to open file SRV/SYS:A/B", "file not found.", 418, false},
      {'r', kEBADF, "Failed to read file SRV/SYS:A/B", "file is locked.", 419, false},
      {'w', kEACCES, "Failed to write file SRV/SYS:A/B", "file is being used.", 420, false},
      {'o', kEMFILE, "Failed to open file SRV/SYS:A/B", "no more file handles.", 421, false},
      {'x', 5, "Failed I/O on file SRV/SYS:A/B", "[5]", 417, false},
      {'r', 36, "Failed to read file SRV/SYS:A/B", "[36]", 417, false},
      {'w', kENOSPC, "Failed to write file SRV/SYS:A/B", "no free space.", 413, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    // A new load sets the continue flag again, and removing the log leaves only this case's entry
    // to compare. A code without a text of its own is shown as a number, as "[5]", and answers
    // 417, whatever the operation was.
    inst_.Load();
    std::remove(inst_.LogPath().c_str());
    SetLastError(c.code);
    EXPECT_EQ(ReportFileError(c.op, "SRV/SYS:A/B"), c.status);
    EXPECT_EQ(LogLines(inst_.Log()), std::string(c.head) + "\n" + c.detail + "\n");
    EXPECT_EQ(State().continueFlag, !c.stops);
  }
}

TEST_F(InstallLogTest, MessagesAndTextsAreLoggedAsTheirCallersNeed) {
  EXPECT_STREQ(MessageText(418), "file not found.");
  EXPECT_EQ(LogMessage(kMsgDirNotCreated, 5, "SRV/SYS:NEW/A"), 410);
  // The "%s" inside the path is a value and not a format, so it must come out as it stands.
  // LogMessage answers with the message id, while LogMessageText answers with the log's result.
  EXPECT_EQ(LogMessageText(kMsgCopy, 0, "SRV/SYS:OLD/A%s", "SRV/SYS:NEW/A"), kLogWritten);
  EXPECT_EQ(LogText("100%s done %d"), kLogWritten);
  EXPECT_EQ(LogLines(inst_.Log()),
            "[5] Failed to create dir SRV/SYS:NEW/A.\n"
            "[0] Copy\n[SRV/SYS:OLD/A%s] to\n[SRV/SYS:NEW/A].\n"
            "100%s done %d\n");
}

TEST_F(InstallLogTest, ControlBytesOfLoggedValuesCannotForgeLines) {
  // A name read from a crafted file must not put lines of its own into the log.
  const std::string name = "A.GCF\nFailed to open file X\rY\x7f";
  LogPrint("Bad group file name [%s] in [%s].", name.c_str(), "SRV/SYS:OLD/L.LCF");
  // Only line feeds in values are escaped. Those in the message's own format still divide the
  // entry, so it has three lines whatever the name holds.
  LogMessageText(kMsgCopy, 0, name.c_str(), "SRV/SYS:NEW/L.LCF");
  SetLastError(kENOENT);
  EXPECT_EQ(ReportFileError('o', name.c_str()), kMsgNotFound);
  EXPECT_EQ(LogLines(inst_.Log()),
            "Bad group file name [A.GCF\\x0AFailed to open file X\\x0DY\\x7F] in "
            "[SRV/SYS:OLD/L.LCF].\n"
            "[0] Copy\n[A.GCF\\x0AFailed to open file X\\x0DY\\x7F] to\n[SRV/SYS:NEW/L.LCF].\n"
            "Failed to open file A.GCF\\x0AFailed to open file X\\x0DY\\x7F\nfile not found.\n");
}

// Every byte a value may hold, one entry each: the control bytes (below 0x20, and DEL) come out
// as \xNN wherever they stand, every other byte as itself; in long values too, at every place
// of an eight-byte word and across two of them.
TEST_F(InstallLogTest, EachControlByteAndNoOtherIsEscaped) {
  std::string expected;
  char hex[8];
  // Zero is left out because it would end the C string.
  for (int b = 1; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const std::string value = std::string(1, c) + "a" + c + c + "b" + c;
    LogPrint("<%s>", value.c_str());
    const bool control = b < 0x20 || b == 0x7F;
    std::snprintf(hex, sizeof hex, "\\x%02X", b);
    const std::string shown = control ? std::string(hex) : std::string(1, c);
    expected += "<" + shown + "a" + shown + shown + "b" + shown + ">\n";
    // The lengths vary with b to shift both copies of the byte: 0 to 16 characters before, 0 to 4
    // between, 8 to 16 after. The first two fillers are the neighbours of the escaped ranges, '~'
    // (0x7E) below DEL and the space (0x20) above the control bytes, and must stay as they are.
    const std::string before(static_cast<size_t>(b % 17), '~');
    const std::string between(static_cast<size_t>(b % 5), ' ');
    const std::string after(static_cast<size_t>(8 + b % 9), '.');
    LogPrint("<%s>", (before + c + between + c + after).c_str());
    expected += "<" + before + shown + between + shown + after + ">\n";
  }
  const std::string log = LogLines(inst_.Log());
  // Compared as a truth value so that a failure prints the offset of the first difference instead
  // of two very long strings.
  EXPECT_TRUE(log == expected)
      << "first difference at byte "
      << std::mismatch(log.begin(), log.end(), expected.begin(), expected.end()).first -
             log.begin();
}

TEST_F(InstallLogTest, OverlongEntriesAreCutVisiblyWithinTheirBuffer) {
  const std::string exact(kLogEntrySize - 1, 'e');
  const std::string longer(kLogEntrySize + 100, 'l');
  LogText(exact.c_str());
  LogPrint("%s", longer.c_str());
  const std::string longPath = "SRV/SYS:" + std::string(600, 'P');
  SetLastError(kENOSPC);
  EXPECT_EQ(ReportFileError('w', longPath.c_str()), 413);

  std::istringstream lines(LogLines(inst_.Log()));
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, exact);  // 499 characters fit as they are
  std::getline(lines, line);
  const std::string marker = kLogCutMarker;
  // The marker is 12 characters long, so 487 of the 600 are kept and the entry comes to 499 again.
  EXPECT_EQ(line, std::string(kLogEntrySize - 1 - marker.size(), 'l') + marker);
  std::getline(lines, line);
  EXPECT_THAT(line, ::testing::StartsWith("Failed to write file SRV/SYS:PPP"));
  EXPECT_THAT(line, ::testing::EndsWith(marker));
  std::string detail;
  std::getline(lines, detail);
  EXPECT_EQ(detail, "no free space.");  // the detail survives the cut
  // The path gives way to the detail: 499 less the line feed, the 14 characters of the detail and
  // the 12 of the marker leaves 472 of the first line. With the marker that line is 484 long, and
  // 484 + 1 + 14 = 499.
  EXPECT_EQ(line.size() + 1 + detail.size(), kLogEntrySize - 1);
}

// An entry is cut where its text as logged (control bytes escaped) passes 499 characters, for
// printed and failure entries alike, however many values it has and whichever of them hold
// control bytes; a precision counts the escaped characters.
TEST_F(InstallLogTest, EscapedValuesAreCutAsLoggedInEveryKindOfEntry) {
  auto escaped = [](const std::string& value) {
    std::string out;
    char hex[8];
    for (char c : value) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b == 0x7F) {
        std::snprintf(hex, sizeof hex, "\\x%02X", b);
        out += hex;
      } else {
        out += c;
      }
    }
    return out;
  };
  const std::string marker = kLogCutMarker;
  // Cuts after escaping, as the library does, so an escape can be split: 125 escapes and "abc"
  // make 503 characters, and the 487 kept are 121 whole escapes and the first three characters of
  // the next.
  auto cut = [&](const std::string& text) {
    return text.size() <= kLogEntrySize - 1
               ? text
               : text.substr(0, kLogEntrySize - 1 - marker.size()) + marker;
  };
  const std::string fits(kLogEntrySize - 1, 'f');
  const std::string over(kLogEntrySize, 'o');
  const std::string escapesFit = std::string(124, '\x01') + "abc";   // 499 as logged
  const std::string escapesOver = std::string(125, '\x02') + "abc";  // 503, cut inside an escape
  // The literal is in two pieces because a hex escape takes in every hex digit after it, and 'a'
  // and 'b' are such digits.
  std::string longEscapes =
      "\x03"
      "ab\x04";
  for (int i = 0; longEscapes.size() < 300; ++i) longEscapes += static_cast<char>(i % 2 ? 'z' : 5);
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back("v" + std::string(1, static_cast<char>(1 + i)));

  std::string expected;
  for (bool failure : {false, true}) {
    auto log = [&](const char* format, auto... values) {
      EXPECT_EQ(failure ? LogFailure(format, values...) : LogPrint(format, values...), kLogWritten);
    };
    for (const std::string* value : {&fits, &over, &escapesFit, &escapesOver}) {
      log("%s", value->c_str());
      expected += cut(escaped(*value)) + "\n";
    }
    // The first value alone passes the limit, so the cut drops the rest of the format and the
    // values after it.
    log("[%s] %d [%s]", escapesOver.c_str(), 7, "plain");
    expected += cut("[" + escaped(escapesOver) + "] 7 [plain]") + "\n";
    // More values than are copied on the stack.
    log("%s%s%s%s%s%s%s%s%s%s|%d", ten[0].c_str(), ten[1].c_str(), ten[2].c_str(), ten[3].c_str(),
        ten[4].c_str(), ten[5].c_str(), ten[6].c_str(), ten[7].c_str(), ten[8].c_str(),
        ten[9].c_str(), 42);
    std::string all;
    for (const std::string& v : ten) all += escaped(v);
    expected += all + "|42\n";
    // Precision 10 is used up by two escapes of four characters and then "ab".
    log("<%.10s>",
        "\x01\x02"
        "abcdef");
    expected += "<\\x01\\x02ab>\n";
    // Escaped values too long to be made on the stack: each whole, after the one before.
    log("%s", longEscapes.c_str());
    expected += cut(escaped(longEscapes)) + "\n";
    // The first ten escaped characters are exactly \x03, "ab" and \x04. The last value is the
    // string's final ten bytes, five of them control bytes, and so 25 characters as logged.
    log("<%.10s|%s|%s>", longEscapes.c_str(), "q\x01", longEscapes.c_str() + 290);
    expected += "<\\x03ab\\x04|q\\x01|" + escaped(longEscapes.substr(290)) + ">\n";
  }
  const std::string got = LogLines(inst_.Log());
  EXPECT_EQ(got, expected);
}

TEST(InstallLogNoFolderTest, UnopenableLogAnswersMinusOneAndKeepsTheSeparatorForLater) {
  testing::InstallationOptions options;
  options.windowsDir = "C:\\NOWHERE";
  TestInstallation inst(options);
  inst.Load();
  // The open fails before the separator is made, so the first-write flag stays set for the entry
  // that does succeed. LogMessage and ReportFileError still answer with their ids, since callers
  // use these as status whether or not the log could be written.
  EXPECT_EQ(LogText("lost"), kLogNotOpened);
  EXPECT_EQ(LogPrint("lost %d", 1), kLogNotOpened);
  EXPECT_EQ(LogMessageText(kMsgNoMemory), kLogNotOpened);
  EXPECT_EQ(LogMessage(kMsgNoMemory), kMsgNoMemory);
  SetLastError(kENOENT);
  EXPECT_EQ(ReportFileError('o', "X"), 418);
  EXPECT_TRUE(State().firstLogWrite);

  inst.MakeDirs("c/NOWHERE");
  EXPECT_EQ(LogText("kept"), kLogWritten);
  EXPECT_EQ(inst.Read("c/NOWHERE/FAXINST.LOG"), kSeparator + "kept\r\n");
}

}  // namespace
// The problem channel: failures reach it as they are logged, progress never does, and notes
// reach it without touching the log.
class ProblemChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = memfd_create("problems", MFD_CLOEXEC);
    ASSERT_GE(fd_, 0);
    // Must come before Load, which is when the library takes the descriptor number from the
    // environment.
    setenv(ZVMIG_PROBLEM_FD_ENV, std::to_string(fd_).c_str(), 1);
    inst_.Load();
  }
  void TearDown() override {
    unsetenv(ZVMIG_PROBLEM_FD_ENV);
    inst_.Load();  // later tests get a load without a channel
    // Closed only after the new load has dropped the number; otherwise records could go to
    // whatever file is given the same descriptor next.
    close(fd_);
  }
  std::string Channel() const {
    std::string bytes;
    char buf[512];
    ssize_t n;
    // pread leaves the file offset alone. The library writes through the same descriptor, so
    // moving the offset here would misplace its next record.
    for (off_t at = 0; (n = pread(fd_, buf, sizeof buf, at)) > 0; at += n) bytes.append(buf, n);
    return bytes;
  }
  TestInstallation inst_;
  int fd_ = -1;
};

TEST_F(ProblemChannelTest, FailuresAndNotesAreSentProgressIsNot) {
  LogPrint("progress %d", 1);
  LogMessageText(kMsgCopy, 0, "A", "B");
  LogMessage(kMsgProcessingUser, "JOE");
  EXPECT_EQ(Channel(), "");

  LogFailure("entry [%s] left out", "X");
  LogMessage(kMsgBadFaxPath, "P", "F");
  SetLastError(kENOENT);
  ReportFileError('o', "SRV/SYS:A.FXD");
  NotePassedOver("hidden", "/h/A.FXD");
  NoteEntryCounts(4, 2);
  NoteEventHandle(32767);
  // The length counts the text without its closing line feed, as in "failure 18" for "entry [X]
  // left out". A reader can thus take a text holding line feeds whole, such as the two lines of a
  // file error.
  auto record = [](const std::string& kind, const std::string& text) {
    return kind + " " + std::to_string(text.size()) + "\n" + text + "\n";
  };
  EXPECT_EQ(Channel(), record("failure", "entry [X] left out") +
                           record("failure", "Bad fax path [P] in file [F].") +
                           record("failure", "Failed to open file SRV/SYS:A.FXD\nfile not found.") +
                           record("passed", "hidden\t/h/A.FXD") + record("entries", "4 2") +
                           record("handle", "32767"));
  // The log holds the failures as it always did, and nothing of the notes.
  const std::string log = LogLines(inst_.Log());
  EXPECT_THAT(log, HasSubstr("entry [X] left out\nBad fax path [P] in file [F].\nFailed to open "
                             "file SRV/SYS:A.FXD\nfile not found.\n"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("/h/A.FXD")));
}

TEST_F(ProblemChannelTest, ABadDescriptorNameSendsNothingAndLogsAsBefore) {
  // Each name fails a different check: empty, no digits, below 0, above 65535, and a character
  // left over after the number. The last would otherwise pass as descriptor 3.
  for (const char* name : {"", "x", "-1", "99999999999", "3 "}) {
    setenv(ZVMIG_PROBLEM_FD_ENV, name, 1);
    inst_.Load();
    EXPECT_EQ(LogFailure("failed [%s]", name), kLogWritten) << name;
  }
  // The fixture's descriptor is still open but no longer named by the environment, so nothing may
  // arrive there.
  EXPECT_EQ(Channel(), "");
}

}  // namespace zvmig
