// INI client file rewriting through ZVUPDATECLIENTFILE and RewriteClientFile.
#include "rewrite/ini_rewrite.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "common/library_state.h"
#include "common/testing/spy_file_system.h"
#include "rewrite/rewrite_client_file.h"
#include "tests/support/fault_injection.h"
#include "tests/support/installation.h"
#include "zvmig/zvmig.h"

namespace zvmig {
namespace {

using ::testing::HasSubstr;
using testing::LogLines;
using ::testing::Not;
using testing::TestInstallation;

// The tests put source text into a file of a temporary installation, run the rewrite on it, and
// compare the file it leaves, the status it returns and the log. Most cases go through the
// fixture's helper, which sets up both directories; cases about missing files or injected faults
// call the library directly, since they need to control what exists beforehand. One test checks
// the writer against a plain in-memory version of the rule on generated texts. The migrated user
// name sits in global library state, so a test that depends on another name has to set it before
// rewriting.
class IniRewriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_.Load();
    // The replacement uses this name without its slash, so a path under JOE comes out under
    // JSMITH. The state is global and outlives a fixture, so it is assigned anew for each test;
    // otherwise a test that clears it would change what later tests expect.
    State().newUserDir.Assign("/JSMITH");
  }
  // Rewrites OLD/name (holding text) into NEW/name and answers the status.
  int16_t Rewrite(const std::string& name, const std::string& text, const char* oldPrefix,
                  const char* newPrefix) {
    inst_.Write("servers/SRV/SYS/OLD/" + name, text);
    // The rewrite does not create the destination's directory: a destination in a directory that
    // does not exist ends with 418, so NEW has to be there before the call.
    inst_.MakeDirs("servers/SRV/SYS/NEW");
    std::string src = "SRV/SYS:OLD/" + name;
    std::string dst = "SRV/SYS:NEW/" + name;
    return ZVUPDATECLIENTFILE(src.c_str(), dst.c_str(), oldPrefix, newPrefix);
  }
  std::string Output(const std::string& name) { return inst_.Read("servers/SRV/SYS/NEW/" + name); }
  std::string Log() { return LogLines(inst_.Log()); }

  TestInstallation inst_;
};

// Input and expected text are std::string and not C strings so that a case can carry a zero byte;
// such a case must give its length explicitly, since construction from a bare literal would stop
// at the zero.
struct IniCase {
  const char* what;
  std::string input;
  std::string expected;
};

TEST_F(IniRewriteTest, RewritesFirstOldPathOfEveryLine) {
  // Trace of the first case: the piece is SYS:/FAX/USER/JOE/OUT and the old prefix is 8 long. The
  // byte behind it is a slash, so the segment looked for is /USER/. JOE ends at the next slash,
  // and the result is VOL1:/FAXNEW, /USER/, JSMITH and /OUT. With no slash after the name, as in
  // "JOE ; home", the blank ends it instead.
  const IniCase cases[] = {
      {"user directory, slashes", "[Paths]\r\nPath=SYS:/FAX/USER/JOE/OUT\r\nX=1\r\n",
       "[Paths]\r\nPath=VOL1:/FAXNEW/USER/JSMITH/OUT\r\nX=1\r\n"},
      {"no user directory", "Cover=SYS:/FAX/COVER\r\n", "Cover=VOL1:/FAXNEW/COVER\r\n"},
      {"user directory, backslashes", "P=SYS:/FAX\\USER\\JOE\\OUT\r\n",
       "P=VOL1:/FAXNEW\\USER\\JSMITH\\OUT\r\n"},
      {"second occurrence on a line stays", "A=SYS:/FAX/A;SYS:/FAX/B\r\n",
       "A=VOL1:/FAXNEW/A;SYS:/FAX/B\r\n"},
      {"old path on an unended last line stays", "A=SYS:/FAX/A\r\nB=SYS:/FAX/B",
       "A=VOL1:/FAXNEW/A\r\nB=SYS:/FAX/B"},
      {"file without the prefix is copied byte for byte", "x\ny\r\n\r\n\x01\xff",
       "x\ny\r\n\r\n\x01\xff"},
      {"user name ends the path", "H=SYS:/FAX/USER/JOE\r\n", "H=VOL1:/FAXNEW/USER/JSMITH\r\n"},
      {"user name ended by a blank keeps the comment", "H=SYS:/FAX/USER/JOE ; home\r\n",
       "H=VOL1:/FAXNEW/USER/JSMITH ; home\r\n"},
      {"lone LF is not a line end", "A=SYS:/FAX/A\nB=SYS:/FAX/B\r\n",
       "A=VOL1:/FAXNEW/A\nB=SYS:/FAX/B\r\n"},
      {"zero byte is carried and text after it rewritten",
       std::string("A=1\0B\r\nP=SYS:/FAX/X\r\n", 21),
       std::string("A=1\0B\r\nP=VOL1:/FAXNEW/X\r\n", 25)},
      {"empty file", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The same file name serves every case, so each rewrite must also replace the longer or
    // shorter output before it. The empty file comes last and would show leftovers of the previous
    // text.
    EXPECT_EQ(Rewrite("VODEZ.INI", c.input, "SYS:/FAX", "VOL1:/FAXNEW"), 0);
    EXPECT_EQ(Output("VODEZ.INI"), c.expected);
  }
}

TEST_F(IniRewriteTest, LineEndsAndUserSegmentsAtTheirEdges) {
  // Only CR followed by LF ends a line, and a lone LF is no blank either. In the second case the
  // old user name therefore runs on as "JOE\nB" up to the CR, and all of it gives way to JSMITH.
  // In the JOE/X case the name ends at the next backslash, so the slash inside it does not stop
  // it.
  const IniCase cases[] = {
      {"LF-only file: no line end, nothing rewritten", "A=SYS:/FAX/A\nB=SYS:/FAX/B\n",
       "A=SYS:/FAX/A\nB=SYS:/FAX/B\n"},
      {"path up to the CR of a CRLF after a lone LF, user name too", "A=SYS:/FAX/USER/JOE\nB\r\n",
       "A=VOL1:/FAXNEW/USER/JSMITH\r\n"},
      {"lone CR is not a line end", "A=SYS:/FAX/A\rB\r\n", "A=VOL1:/FAXNEW/A\rB\r\n"},
      {"CR CR LF", "A=SYS:/FAX/A\r\r\n", "A=VOL1:/FAXNEW/A\r\r\n"},
      {"old path right before the line end", "A=SYS:/FAX\r\n", "A=VOL1:/FAXNEW\r\n"},
      {"last line: CR without LF", "A=SYS:/FAX/A\r", "A=SYS:/FAX/A\r"},
      {"sections and keys around paths",
       "[Paths]\r\nKey.With.Dots=SYS:/FAX/X\r\n\r\n[Other]\r\n;SYS:/FAX/C\r\n",
       "[Paths]\r\nKey.With.Dots=VOL1:/FAXNEW/X\r\n\r\n[Other]\r\n;VOL1:/FAXNEW/C\r\n"},
      {"path at the very start", "SYS:/FAX/A\r\n", "VOL1:/FAXNEW/A\r\n"},
      {"user segment later in the path", "P=SYS:/FAX/X/USER/JOE/OUT\r\n",
       "P=VOL1:/FAXNEW/USER/JSMITH/OUT\r\n"},
      {"user segment of the other kind is no segment", "P=SYS:/FAX/X\\USER\\JOE\r\n",
       "P=VOL1:/FAXNEW/X\\USER\\JOE\r\n"},
      {"user segment on the next line is not looked at", "P=SYS:/FAX/A\r\nQ=/USER/JOE\r\n",
       "P=VOL1:/FAXNEW/A\r\nQ=/USER/JOE\r\n"},
      {"segment cut by the line end", "P=SYS:/FAX/USE\r\nR/JOE\r\n",
       "P=VOL1:/FAXNEW/USE\r\nR/JOE\r\n"},
      {"user name up to the next separator of its kind", "P=SYS:/FAX\\USER\\JOE/X\\Y Z\r\n",
       "P=VOL1:/FAXNEW\\USER\\JSMITH\\Y Z\r\n"},
      {"long line, path near its end",
       std::string(5000, 'k') + "=SYS:/FAX/USER/JOE/" + std::string(40, 'd') + "\r\n",
       std::string(5000, 'k') + "=VOL1:/FAXNEW/USER/JSMITH/" + std::string(40, 'd') + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Rewrite("VODEZ.INI", c.input, "SYS:/FAX", "VOL1:/FAXNEW"), 0);
    EXPECT_EQ(Output("VODEZ.INI"), c.expected);
  }
}

// The user segment is searched for in the whole piece, old prefix included. With SYS:/FAX/USER the
// segment starts at offset 8, inside the 13 characters of the prefix, and is still found, so the
// result is N:/USER/JSMITH/A and not N:/JOE/A.
TEST_F(IniRewriteTest, OldPrefixesThatHoldPartsOfTheLineEndOrTheUserSegment) {
  struct Case {
    const char* what;
    const char* oldPrefix;
    std::string input;
    std::string expected;
  } cases[] = {
      {"segment inside the old prefix", "SYS:/FAX/USER", "P=SYS:/FAX/USER/JOE/A\r\n",
       "P=N:/USER/JSMITH/A\r\n"},
      // The byte behind the old prefix is no slash: a backslash segment is looked for.
      {"old prefix ends with the segment's beginning", "SYS:/FAX/US", "P=SYS:/FAX/USER/JOE/A\r\n",
       "P=N:ER/JOE/A\r\n"},
      {"old prefix ends with a separator", "SYS:/FAX/", "P=SYS:/FAX/USER/JOE/A\r\n",
       "P=N:USER/JOE/A\r\n"},
      // The user name ends at the next byte like the one behind the old prefix (here a U).
      {"old prefix ends with a separator, backslashes", "F:\\", "P=F:\\USER\\JOE\\A\r\n",
       "P=N:\\USER\\JSMITH\r\n"},
      // The line ends inside the old path: all of the line's part of it goes.
      {"old prefix holds a line end", "A\r\nB", "xA\r\nB=1\r\n", "xN:\r\nB=1\r\n"},
      {"old prefix begins with the line end", "\r\nB", "A\r\nB=1\r\n", "A\r\nB=1\r\n"},
      {"old prefix ends with CR", "SYS:\r", "P=SYS:\r\nQ\r\n", "P=N:\r\nQ\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Rewrite("VODEZ.INI", c.input, c.oldPrefix, "N:"), 0);
    EXPECT_EQ(Output("VODEZ.INI"), c.expected);
  }
}

// The writer against the rule written out plainly (the whole text in memory, one line at a
// time, BuildReplacementPath for each path), on generated texts made of the pieces that matter:
// old prefixes, user segments of both kinds, line ends and their halves, blanks, long runs.
// Some texts are longer than two reads, so the window's edges fall everywhere.
TEST_F(IniRewriteTest, GeneratedTextsComeOutAsTheRuleSays) {
  // Here copy marks the first input byte not yet put out, and scan marks where the next search
  // starts. They part when a path is skipped or kept, and the text in between then goes out
  // unchanged with the next replacement or with the tail.
  auto rule = [](const std::string& in, const std::string& old, const std::string& prefix) {
    std::string out;
    size_t copy = 0;
    size_t scan = 0;
    // An empty old prefix would match at every position, so the loop is not entered and the text
    // is returned as it came.
    while (!old.empty()) {
      const size_t match = in.find(old, scan);
      if (match == std::string::npos) break;
      // The search starts at the match itself and not behind the old prefix, so a line end inside
      // the old prefix counts. For "X\r\nY" the piece is just "X", shorter than the prefix.
      const size_t lineEnd = in.find("\r\n", match);
      // If no line end follows this match, none follows a later one either, so the rest of the
      // text is copied as it stands.
      if (lineEnd == std::string::npos) break;
      // This happens when the old prefix itself begins with CR LF: the piece would be empty.
      // Moving on by one byte keeps the search going and still lets it find a match later on the
      // same line.
      if (lineEnd == match) {
        scan = match + 1;
        continue;
      }
      WorkBuffer replacement;
      const std::string piece = in.substr(match, lineEnd - match);
      // A replacement of up to 299 characters is used. For a longer one copy stays where it is, so
      // the old path is put out unchanged later.
      if (BuildReplacementPath(&replacement, piece, old.size(), prefix) <= WorkBuffer::kMaxLength) {
        out += in.substr(copy, match - copy);
        out += replacement.view();
        copy = lineEnd;
      }
      // Whether the path was replaced or kept, the search resumes at the line end, so a second old
      // path on the same line is left alone. It resumes at the CR and not behind the LF because an
      // old prefix may begin with the line end.
      scan = lineEnd;
    }
    return out + in.substr(copy);
  };
  const std::string olds[] = {"SYS:/FAX", "SYS:OLD", "F:\\OLD", "SYS:/FAX/USER", "A/US",
                              "X\r\nY",   "\r\nP",   "Q",       "SYS:/FAX/"};
  // The new prefixes make lines grow, shrink or, for SYS:OLD to SYS:NEW, keep their length. The
  // one of 250 characters leaves room for only 49 more, so some paths are kept for being too long.
  const std::string prefixes[] = {"VOL1:/FAXNEW", "S:", "SYS:NEW", std::string(250, 'N')};
  // The seed is fixed and the values are reduced with %, not with a library distribution, whose
  // results may differ between standard libraries. A failing round therefore comes back the same
  // on every run.
  std::mt19937 random(17);
  int cases = 0;
  for (const char* user : {"/JSMITH", ""}) {
    State().newUserDir.Assign(user);
    for (const std::string& old : olds) {
      // The old prefix stands here twice and the line end three times among 17 pieces, so that
      // lines with a match and an end turn up often. Neighbouring pieces also join into new ones:
      // CR and LF into a line end, or a slash, USER and a slash into a user segment.
      const std::string pieces[] = {old,
                                    old,
                                    "/USER/",
                                    "\\USER\\",
                                    "\r\n",
                                    "\r\n",
                                    "\n",
                                    "\r",
                                    " ",
                                    "/",
                                    "\\",
                                    "JOE",
                                    "x=",
                                    "[S]",
                                    "USER",
                                    "\r\n",
                                    std::string(300, 'z')};
      for (int round = 0; round < 12; ++round) {
        const std::string& prefix = prefixes[random() % std::size(prefixes)];
        // Round 0 makes a text of at least 528,609 bytes, which takes more than two reads. The
        // other rounds stay short and may be empty. The last piece added can carry a text up to
        // 299 bytes past this length.
        const size_t length = round == 0 ? 2 * kIniReadChunk + 4321 : random() % 3000;
        std::string text;
        while (text.size() < length) text += pieces[random() % std::size(pieces)];
        SCOPED_TRACE("old [" + old + "], new [" + prefix + "], user [" + user + "], " +
                     std::to_string(text.size()) + " bytes, round " + std::to_string(round));
        ASSERT_EQ(Rewrite("GEN.INI", text, old.c_str(), prefix.c_str()), 0);
        const std::string got = Output("GEN.INI");
        // The texts are compared with == because a failed string matcher would print both in full,
        // up to half a megabyte each. The message computes just the first differing position, and
        // only on failure.
        ASSERT_TRUE(got == rule(text, old, prefix)) << "first difference at byte " << [&] {
          const std::string want = rule(text, old, prefix);
          size_t i = 0;
          while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
          return i;
        }();
        ++cases;
      }
    }
  }
  // Two user names, nine old prefixes and twelve rounds make 216 cases. A change to any of these
  // lists has to be matched here.
  EXPECT_EQ(cases, 2 * 9 * 12);
}

TEST_F(IniRewriteTest, KeepsOldUserNameWhileNoUserWasMigrated) {
  State().newUserDir.Clear();
  EXPECT_EQ(Rewrite("A.INI", "P=SYS:/FAX/USER/JOE/OUT\r\n", "SYS:/FAX", "VOL1:/NEW"), 0);
  EXPECT_EQ(Output("A.INI"), "P=VOL1:/NEW/USER/JOE/OUT\r\n");
}

TEST_F(IniRewriteTest, HandlesFilesPastSixteenBitLengths) {
  // 70,000 is more than 65,535, so both the length of this line and the offset of the path after
  // it would wrap in a 16-bit counter.
  std::string filler(70000, 'x');
  std::string input = "[A]\r\n" + filler + "\r\nP=SYS:/FAX/END\r\n";
  EXPECT_EQ(Rewrite("BIG.INI", input, "SYS:/FAX", "VOL1:/NEW"), 0);
  EXPECT_EQ(Output("BIG.INI"), "[A]\r\n" + filler + "\r\nP=VOL1:/NEW/END\r\n");
}

TEST_F(IniRewriteTest, OutputLongerThanItsBufferIsWrittenWhole) {
  // Rewritten lines grow by seven characters, so the rewritten text runs out of room before
  // the source at every place of a line; a line longer than a read goes out in between.
  std::string input;
  std::string expected;
  const std::string longLine = std::string(kIniReadChunk + 7, 'L') + "\r\n";
  for (int i = 0; input.size() < 3 * kIniReadChunk; ++i) {
    const std::string n = std::to_string(i);
    input += "P" + n + "=SYS:/FAX/USER/JOE/D" + n + ".FAX\r\n";
    expected += "P" + n + "=VOL1:/FAXNEW/USER/JSMITH/D" + n + ".FAX\r\n";
    if (i == 20000) {
      input += longLine;
      expected += longLine;
    }
  }
  EXPECT_EQ(Rewrite("BIG.INI", input, "SYS:/FAX", "VOL1:/FAXNEW"), 0);
  EXPECT_EQ(Output("BIG.INI"), expected);
}

TEST_F(IniRewriteTest, TextCutByTheReadWindowComesOutAsFromAShortFile) {
  // The source is read kIniReadChunk bytes at a time. Whatever the first read's end cuts (an
  // old path at each of its places, a line end between its two bytes) comes out as it would
  // from a short file, as do the unended last line after it and a line holding an old path
  // that is longer than two reads.
  const std::string oldLine = "P=SYS:/FAX/USER/JOE/D.FAX\r\n";
  const std::string newLine = "P=VOL1:/FAXNEW/USER/JSMITH/D.FAX\r\n";
  const std::string rest = "Q=SYS:/FAX/Q\r\nR=SYS:/FAX/R";
  const std::string newRest = "Q=VOL1:/FAXNEW/Q\r\nR=SYS:/FAX/R";
  for (size_t cut = 0; cut <= oldLine.size(); ++cut) {
    SCOPED_TRACE("the first read ends " + std::to_string(cut) + " bytes into the line");
    // The line end takes the 2 bytes subtracted here, so the filler is kIniReadChunk - cut bytes
    // long and the first read ends exactly cut bytes into oldLine. At cut 5 it ends after "P=SYS",
    // and at cut 26 between CR and LF.
    const std::string filler = std::string(kIniReadChunk - cut - 2, 'x') + "\r\n";
    EXPECT_EQ(Rewrite("CUT.INI", filler + oldLine + rest, "SYS:/FAX", "VOL1:/FAXNEW"), 0);
    EXPECT_TRUE(Output("CUT.INI") == filler + newLine + newRest);
  }
  // The replacement for this path is far beyond the work buffer, so the line must come out
  // unchanged and be logged, while the line after it is still rewritten.
  const std::string longLine = "P=SYS:/FAX/" + std::string(2 * kIniReadChunk + 5, 'T') + "\r\n";
  EXPECT_EQ(Rewrite("LONG.INI", "A=1\r\n" + longLine + rest, "SYS:/FAX", "VOL1:/FAXNEW"), 0);
  EXPECT_TRUE(Output("LONG.INI") == "A=1\r\n" + longLine + newRest);
  EXPECT_THAT(Log(), HasSubstr("not rewritten: its replacement needs"));
}

TEST_F(IniRewriteTest, KeepsPathWhoseReplacementExceedsWorkBuffer) {
  std::string tail(280, 'T');
  std::string input = "P=SYS:/FAX/" + tail + "\r\nQ=SYS:/FAX/Q\r\n";
  std::string longPrefix(30, 'N');
  // The replacement needs 30 characters of new prefix, the slash and 280 of tail, 311 in all. A
  // kept path is no error: the status stays 0 and the next line is still rewritten.
  EXPECT_EQ(Rewrite("A.INI", input, "SYS:/FAX", longPrefix.c_str()), 0);
  EXPECT_EQ(Output("A.INI"), "P=SYS:/FAX/" + tail + "\r\nQ=" + longPrefix + "/Q\r\n");
  EXPECT_THAT(Log(), HasSubstr("not rewritten: its replacement needs 311 characters, 299 fit"));
}

TEST_F(IniRewriteTest, EmptyOldPrefixCopiesUnchanged) {
  EXPECT_EQ(Rewrite("A.INI", "P=SYS:/FAX/A\r\n", "", "VOL1:/NEW"), 0);
  EXPECT_EQ(Output("A.INI"), "P=SYS:/FAX/A\r\n");
  EXPECT_THAT(Log(), HasSubstr("empty old prefix: SRV/SYS:OLD/A.INI copied unchanged"));
}

TEST_F(IniRewriteTest, OnlyUpperOrLowerIniNamesAreIniFiles) {
  const std::string text = "P=SYS:/FAX/A\r\n";
  EXPECT_EQ(Rewrite("client.ini", text, "SYS:/FAX", "V:/N"), 0);
  EXPECT_EQ(Output("client.ini"), "P=V:/N/A\r\n");
  // Mixed case goes to the table rewriting, which refuses a text file as a table.
  EXPECT_NE(Rewrite("Client.Ini", text, "SYS:/FAX", "V:/N"), 0);
  EXPECT_THAT(Log(), HasSubstr("Failed to open file SRV/SYS:OLD/Client.Ini"));
  EXPECT_EQ(Output("Client.Ini"), "");
}

TEST_F(IniRewriteTest, DestinationThatCannotBeCreatedIsReportedFirst) {
  auto* spy = testing::SpyFileSystem::Install();
  // Both files would fail to open here, so the one named in the log shows which is tried first.
  // The recorded attempts confirm that the source is not touched once the destination has failed.
  EXPECT_EQ(ZVUPDATECLIENTFILE("SRV/SYS:OLD/MISSING.INI", "SRV/SYS:NODIR/A.INI", "A", "B"), 418);
  EXPECT_THAT(Log(), HasSubstr("Failed to open file SRV/SYS:NODIR/A.INI\nfile not found."));
  for (const auto& a : spy->attempts) EXPECT_THAT(a, Not(HasSubstr("MISSING")));
}

TEST_F(IniRewriteTest, ModeOneLogsFilePairBeforeAnything) {
  EXPECT_EQ(RewriteClientFile("SRV/SYS:OLD/A.INI", "SRV/SYS:NODIR/A.INI", "A", "B", 1), 418);
  std::string log = Log();
  size_t pair = log.find("SRV/SYS:OLD/A.INI ===>\nSRV/SYS:NODIR/A.INI\n");
  ASSERT_NE(pair, std::string::npos) << log;
  EXPECT_LT(pair, log.find("Failed to open file"));
}

TEST_F(IniRewriteTest, MissingSourceLeavesEmptyDestination) {
  inst_.MakeDirs("servers/SRV/SYS/NEW");
  // The destination is opened before the source, so it already exists when the source turns out to
  // be missing. A caller must go by the status and not by the presence of the file.
  EXPECT_EQ(ZVUPDATECLIENTFILE("SRV/SYS:OLD/NONE.INI", "SRV/SYS:NEW/NONE.INI", "A", "B"), 418);
  EXPECT_THAT(Log(), HasSubstr("Failed to open file SRV/SYS:OLD/NONE.INI\nfile not found."));
  EXPECT_TRUE(inst_.Exists("servers/SRV/SYS/NEW/NONE.INI"));
}

TEST_F(IniRewriteTest, NoMemoryForTextIs406) {
  // The memory for a short file's text (a request for at least its length), and the larger
  // window a line longer than a read needs once the first window (one read) was had.
  const std::string longLine = "P=SYS:/FAX/" + std::string(kIniReadChunk + 5, 'T') + "\r\n";
  // Requests above failAbove fail. The short text is 14 bytes long, so a limit of 13 refuses its
  // buffer. For the long line the limit is one and a half reads: the first window is granted and
  // the larger one that replaces it is refused.
  struct Case {
    const char* what;
    std::string text;
    size_t failAbove;
  } cases[] = {
      {"short file", "P=SYS:/FAX/A\r\n", 13},
      {"line longer than a read", "A=1\r\n" + longLine, kIniReadChunk + (kIniReadChunk >> 1)},
  };
  inst_.MakeDirs("servers/SRV/SYS/NEW");
  auto* memory = testing::InstallFaultyWindows();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    inst_.Write("servers/SRV/SYS/OLD/A.INI", c.text);
    memory->FailWhen([&](int, size_t bytes) { return bytes > c.failAbove; });
    EXPECT_EQ(ZVUPDATECLIENTFILE("SRV/SYS:OLD/A.INI", "SRV/SYS:NEW/A.INI", "SYS:/FAX", "V:"), 406);
    EXPECT_GE(memory->fired(), 1);
    EXPECT_THAT(Log(), HasSubstr("Sorry, not enough memory to proceed."));
    // In the second case a window was already held when the larger request failed, so zero
    // outstanding shows that it is given back on the error path too.
    EXPECT_EQ(memory->outstanding(), 0);
    memory->Disarm();
    // The same call succeeds once memory is available again, so a 406 leaves nothing behind that
    // blocks a retry.
    EXPECT_EQ(ZVUPDATECLIENTFILE("SRV/SYS:OLD/A.INI", "SRV/SYS:NEW/A.INI", "SYS:/FAX", "V:"), 0);
  }
}

TEST_F(IniRewriteTest, EveryShortWriteIsReported) {
  inst_.Write("servers/SRV/SYS/OLD/A.INI", "P=SYS:/FAX/A\r\n");
  inst_.MakeDirs("servers/SRV/SYS/NEW");
  // The first piece (before the match) fails; the last write alone would not show it.
  testing::InstallFaultyFileSystem()->Arm(
      testing::FsFault(testing::Fault::kENOSPC, 1, testing::FsOp::kWrite)
          .On(testing::PathContains("NEW/A.INI")));
  EXPECT_EQ(ZVUPDATECLIENTFILE("SRV/SYS:OLD/A.INI", "SRV/SYS:NEW/A.INI", "SYS:/FAX", "V:"), 413);
  EXPECT_THAT(Log(), HasSubstr("Failed to write file SRV/SYS:NEW/A.INI\nno free space."));
  EXPECT_FALSE(State().continueFlag);
}

TEST_F(IniRewriteTest, FullDiskMetAtTheCloseIsReported) {
  // A file system may accept the writes and report a full disk only when the file is closed. The
  // close result therefore has to count as a write failure, with the same 413 and log text, or a
  // truncated file would pass as success.
  testing::InstallFaultyFileSystem()->Arm(
      testing::FsFault(testing::Fault::kENOSPC, 1, testing::FsOp::kClose, true)
          .On(testing::PathEndsWith("SRV/SYS:NEW/A.INI")));
  EXPECT_EQ(Rewrite("A.INI", "P=SYS:/FAX/A\r\n", "SYS:/FAX", "V:"), 413);
  EXPECT_THAT(Log(), HasSubstr("Failed to write file SRV/SYS:NEW/A.INI\nno free space."));
  EXPECT_FALSE(State().continueFlag);
}

// The entry of a path that is kept shows its first 200 characters as logged, control bytes
// escaped, however long the path is and wherever the escapes fall against the cut.
TEST_F(IniRewriteTest, KeptPathShowsItsFirstTwoHundredCharactersAsLogged) {
  const std::string a300(300, 'A');
  // The limit of 200 counts characters after escaping, and an escape takes four. With a control
  // byte at offset 150 the entry holds 150 + 4 + 46 characters. With one at offset 198 only the
  // first two characters of its escape remain.
  struct Case {
    const char* what;
    std::string piece;
    std::string shown;
  } cases[] = {
      {"plain and long", a300, a300.substr(0, 200)},
      {"control byte inside", a300.substr(0, 150) + '\x01' + a300.substr(0, 149),
       a300.substr(0, 150) + "\\x01" + a300.substr(0, 46)},
      {"escape across the cut", a300.substr(0, 198) + '\x02' + a300.substr(0, 101),
       a300.substr(0, 198) + "\\x"},
      {"control bytes past the cut", a300.substr(0, 250) + "\x03\x04", a300.substr(0, 200)},
      {"every byte a control byte", std::string(300, '\x1f'),
       [] {
         std::string escaped;
         // Fifty escapes of four characters fill the 200 exactly.
         for (int i = 0; i < 50; ++i) escaped += "\\x1F";
         return escaped;
       }()},
      {"zero byte ends the text", a300.substr(0, 20) + '\0' + a300, a300.substr(0, 20)},
      {"short", "F:\\OLD\\X", "F:\\OLD\\X"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(inst_.LogPath().c_str());  // this case's entries alone
    inst_.Load();
    LogPathKept(c.piece, 400, 300);
    // The closing bracket directly after the shown text pins the cut: an entry even one character
    // longer would not match. The numbers 400 and 300 are simply those passed in and do not depend
    // on the piece.
    EXPECT_THAT(Log(), HasSubstr("path [" + c.shown +
                                 "] not rewritten: its replacement needs 400 characters, 300 "
                                 "fit; kept"));
  }
}

TEST(BuildReplacementPath, FollowsTheUserSegmentRule) {
  // This test has no fixture and so no SetUp; it must set the user name itself instead of relying
  // on what an earlier test left in the state.
  State().newUserDir.Assign("/JSMITH");
  struct Case {
    std::string piece;
    size_t oldLength;
    std::string expected;
  } cases[] = {
      {"SYS:/FAX/USER/JOE/OUT/A.FAX", 8, "VOL1:/FAXNEW/USER/JSMITH/OUT/A.FAX"},
      {"SYS:/FAX/COVER", 8, "VOL1:/FAXNEW/COVER"},
      {"SYS:/FAX\\USER\\JOE\\OUT", 8, "VOL1:/FAXNEW\\USER\\JSMITH\\OUT"},
      {"SYS:/FAX", 8, "VOL1:/FAXNEW"},
  };
  WorkBuffer out;
  for (const auto& c : cases) {
    EXPECT_EQ(BuildReplacementPath(&out, c.piece, c.oldLength, "VOL1:/FAXNEW"), c.expected.size());
    EXPECT_EQ(out.view(), c.expected);
  }
  std::string tooLong(300, 'X');
  // The length returned is the one needed, 300 + 2 for "/A", even though nothing is stored, so a
  // caller can detect the overflow and report the size. The buffer still held the last case's
  // path, so finding it empty shows that it is cleared.
  EXPECT_EQ(BuildReplacementPath(&out, "SYS:/FAX/A", 8, tooLong), 302u);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace zvmig
