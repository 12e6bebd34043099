// Several processes take event handles from one FAX.SEQ at once, as several workstations (or
// several users migrated at once) do. The file is missing at the start, so they also race to
// create it. No handle may be handed out twice; an allocation that meets the file held by
// another may fail, but only as a logged sharing failure.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/file_ops.h"
#include "common/library_state.h"
#include "migrate/event_handle.h"
#include "migrate/fax_seq_format.h"
#include "tests/support/installation.h"

namespace zvmig {
namespace {

using testing::LogLines;
using testing::TestInstallation;

constexpr const char* kSeqPath = "SRV/SYS:NEWTMP/CONTROL/FAX.SEQ";
constexpr const char* kSeqHost = "servers/SRV/SYS/NEWTMP/CONTROL/FAX.SEQ";

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Outcome {
  std::set<int> handed;
  size_t taken = 0;
  size_t failed = 0;
};

constexpr int kProcesses = 8;
constexpr int kTakesEach = 200;

// Forks kProcesses children that each take kTakesEach handles as soon as they are let go;
// hold (when set) runs in the parent between letting them go and waiting for them. Checks
// what can be checked per child and gathers the handles.
void RunChildren(const TestInstallation& inst, const std::function<void()>& hold,
                 Outcome* outcome) {
  inst.MakeDirs("results");
  // The children wait at a gate (a pipe) and start together when it is closed.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(gate[1]);
      char c;
      while (read(gate[0], &c, 1) > 0) {
      }
      inst.Load();  // a fresh load per process: each has its own create-once flag
      std::ostringstream out;
      for (int i = 0; i < kTakesEach; ++i) out << TakeEventHandle(kSeqPath) << "\n";
      testing::WriteHostFile(inst.Host("results/" + std::to_string(p)), out.str());
      _exit(0);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);
  if (hold) hold();
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  for (int p = 0; p < kProcesses; ++p) {
    std::istringstream in(inst.Read("results/" + std::to_string(p)));
    int h;
    int lines = 0;
    while (in >> h) {
      ++lines;
      if (h < 0) {
        ASSERT_EQ(h, -1);
        ++outcome->failed;
        continue;
      }
      ++outcome->taken;
      EXPECT_GE(h, fax_seq::kFirstHandle);
      EXPECT_TRUE(outcome->handed.insert(h).second) << "handle " << h << " handed out twice";
    }
    EXPECT_EQ(lines, kTakesEach);
  }
  EXPECT_EQ(outcome->taken + outcome->failed, static_cast<size_t>(kProcesses * kTakesEach));
}

// Exactly the handles handed out are marked (none lost, none marked over a wiped map), and
// every failure is one logged sharing failure, with nothing else gone wrong.
void CheckFileAndLog(const TestInstallation& inst, const Outcome& outcome) {
  std::string seq = inst.Read(kSeqHost);
  ASSERT_EQ(seq.size(), fax_seq::kFileSize);
  std::set<int> marked;
  for (int h = 0; h <= fax_seq::kLastHandle; ++h) {
    if ((static_cast<uint8_t>(seq[fax_seq::kBitmapOffset + fax_seq::BitmapByteOf(h)]) >>
         fax_seq::BitOf(h)) &
        1) {
      marked.insert(h);
    }
  }
  EXPECT_EQ(marked, outcome.handed);

  std::string log = LogLines(inst.Log());
  std::string sharing = "Failed to open file " + std::string(kSeqPath) + "\nfile is being used.\n";
  EXPECT_EQ(CountOf(log, sharing), outcome.failed) << log.substr(0, 3000);
  EXPECT_EQ(CountOf(log, "Failed "), outcome.failed);
  EXPECT_EQ(CountOf(log, " Error, missing"), 0u);
  EXPECT_EQ(CountOf(log, " Invalid signature"), 0u);
}

void PrintFigures(const char* what, const Outcome& o) {
  std::cout << "[ figures  ] " << what << ": " << kProcesses << " processes x " << kTakesEach
            << " allocations: " << o.taken << " handles taken (highest "
            << (o.handed.empty() ? 0 : *o.handed.rbegin()) << "), " << o.failed
            << " sharing failures, 0 duplicates\n";
}

// The file is missing at the start, so the processes also race to create it: exactly one may
// write the initial bytes, or a late creator would wipe out handles already taken.
TEST(EventHandleConcurrencyTest, ProcessesRacingOnAMissingFileNeverShareAHandle) {
  TestInstallation inst;
  inst.MakeDirs("servers/SRV/SYS/NEWTMP/CONTROL");
  Outcome outcome;
  RunChildren(inst, nullptr, &outcome);
  EXPECT_GT(outcome.taken, 0u);
  CheckFileAndLog(inst, outcome);
  PrintFigures("missing file", outcome);
}

// Another workstation holds the file open for longer than the sharing retries wait: the
// allocations that meet it fail, each as a logged sharing failure, and the rest go on once it
// is closed.
TEST(EventHandleConcurrencyTest, AllocationsThatMeetTheFileHeldFailAsSharingFailures) {
  TestInstallation inst;
  std::string seq(fax_seq::kFileSize, '\0');
  seq[0] = 0x10;
  seq[1] = 0x51;
  seq[2] = static_cast<char>(0x84);
  seq[3] = 0x04;
  inst.Write(kSeqHost, seq);
  inst.Load();
  int held = Sys().fs->Open(kSeqPath, kOpenReadWrite, kSH_DENYRW, 0);
  ASSERT_GE(held, 0);
  Outcome outcome;
  RunChildren(
      inst,
      [&] {
        // Held until the children have failed kProcesses allocations on it (each after its
        // three sharing retries), however late a loaded machine schedules them; a minute at
        // most, after which the count below tells what was seen.
        for (int waited = 0; waited < 60000; waited += 10) {
          if (CountOf(LogLines(inst.Log()), "file is being used.") >=
              static_cast<size_t>(kProcesses)) {
            break;
          }
          usleep(10 * 1000);
        }
        Sys().fs->Close(held);
      },
      &outcome);
  EXPECT_GE(outcome.failed, static_cast<size_t>(kProcesses));
  EXPECT_GT(outcome.taken, 0u);
  CheckFileAndLog(inst, outcome);
  PrintFigures("file held at the start", outcome);
}

}  // namespace
}  // namespace zvmig
