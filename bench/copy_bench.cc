// How fast the library's copy moves a tree compared with `cp -r` of the same tree on the same
// disk. Every file goes through CopyServerFile (open, server-side copy, reopen, length check,
// close), with each destination folder made by MakeDestDir, as the migration walk does it.
//
//   copy_bench [--small N] [--big N] [--big-mb MB] [--reps R] [FOLDER]
//
// FOLDER (default: a new folder under $TMPDIR or /tmp) receives a throw-away installation:
// server SRV with volume SYS holding SRC/SMALL (N small files, 100 to a folder) and SRC/BIG
// (N big files). The folder is removed afterwards. Times are wall-clock, best of R runs.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "common/library_state.h"
#include "common/paths.h"
#include "lib/library_startup.h"

namespace fs = std::filesystem;

namespace {

// Sets up a small installation under a fresh folder, then times two copiers of the same source
// tree against each other. Control runs straight through main: options, source files,
// workstation.ini, library start, timed rounds, table. Each round empties both destinations, times
// CopyTree through the library, empties them again and times a shell's cp. A single ok flag
// gathers every copy failure; it decides the exit status and whether the folder is kept.
struct Options {
  int small = 10000;
  int big = 10;
  int bigMb = 100;
  int reps = 1;
  std::string folder;
};

constexpr int kFilesPerFolder = 100;

// With a one-letter prefix the result fits buf for every n from 0 up: at most 1 + 10 + 4
// characters and the terminator. ("S", 250) gives S000250.DAT.
std::string Name(const char* prefix, int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%06d.DAT", prefix, n);
  return buf;
}

// One 1 MiB chunk is filled once and written repeatedly, so 2.5 MiB goes out as 1, 1 and 0.5 MiB;
// size 0 leaves an empty file. Only seed modulo 256 changes the bytes.
void WriteFile(const fs::path& path, size_t size, unsigned seed) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> chunk(1 << 20);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 131 + seed) & 0xFF);
  while (size > 0) {
    size_t n = std::min(size, chunk.size());
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    size -= n;
  }
}

// *ok is only ever cleared, so one failed run stays on record across calls; the failed run's time
// still counts towards the best.
double Seconds(const std::function<bool()>& work, int reps, bool* ok) {
  double best = 1e300;
  for (int r = 0; r < reps; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    if (!work()) *ok = false;
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

void Sync() {
  ::sync();
}

// perFolder must match the layout main wrote. For SMALL with 100 to a folder, file 250 goes from
// SRV/SYS:SRC/SMALL/D2/S000250.DAT to SRV/SYS:DST/SMALL/D2/S000250.DAT. A folder that can't be
// made ends the copy at once, while a failed file is noted and the rest still run.
bool CopyTree(const std::string& part, int files, int perFolder) {
  bool ok = true;
  const std::string dst = "SYS:DST/" + part;
  if (zvmig::MakeDestDir("SYS:DST") != 0 || zvmig::MakeDestDir(dst.c_str()) != 0) return false;
  for (int i = 0; i < files; ++i) {
    std::string folder = "/D" + std::to_string(i / perFolder);
    // The first file of each folder makes it: 0, 100, 200 and so on when perFolder is 100.
    if (i % perFolder == 0 && zvmig::MakeDestDir((dst + folder).c_str()) != 0) return false;
    std::string name = folder + "/" + Name(part == "BIG" ? "B" : "S", i);
    std::string src = "SRV/SYS:SRC/" + part + name;
    std::string out = "SRV/" + dst + name;
    if (zvmig::CopyServerFile(src.c_str(), out.c_str()) != 0) ok = false;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // A missing or non-numeric value reads as 0, which for --small or --big leaves that part out.
    auto next = [&]() { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
    if (a == "--small") {
      o.small = next();
    } else if (a == "--big") {
      o.big = next();
    } else if (a == "--big-mb") {
      o.bigMb = next();
    } else if (a == "--reps") {
      // At least one round must run, or the best times would stay at their 1e300 start.
      o.reps = std::max(1, next());
    } else if (!a.empty() && a[0] != '-') {
      o.folder = a;
    } else {
      std::cerr << "usage: copy_bench [--small N] [--big N] [--big-mb MB] [--reps R] [FOLDER]\n";
      return 2;
    }
  }

  std::string base = o.folder;
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  }
  // mkdtemp replaces the six X's in place, so tmpl holds the real folder name afterwards.
  std::string tmpl = base + "/zvmig-bench-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = tmpl;
  const fs::path sys = root / "servers/SRV/SYS";
  fs::create_directories(root / "c/WINDOWS");
  fs::create_directories(sys / "SRC/SMALL");
  fs::create_directories(sys / "SRC/BIG");
  std::ofstream(root / "workstation.ini") << "[workstation]\nwindows_dir = C:\\WINDOWS\n"
                                             "path_forms = netware unc\ndefault_server = SRV\n"
                                             "[drives]\nC = c\n[servers]\nSRV = servers/SRV\n";

  std::cout << "preparing " << o.small << " small files (1-4 KiB) and " << o.big << " files of "
            << o.bigMb << " MiB in " << root << "\n";
  for (int i = 0; i < o.small; ++i) {
    fs::path dir = sys / "SRC/SMALL" / ("D" + std::to_string(i / kFilesPerFolder));
    if (i % kFilesPerFolder == 0) fs::create_directories(dir);
    // Sizes cycle through 1, 2, 3 and 4 KiB; file 6 gets 3072 bytes.
    WriteFile(dir / Name("S", i), 1024 + static_cast<size_t>(i % 4) * 1024,
              static_cast<unsigned>(i));
  }
  for (int i = 0; i < o.big; ++i) {
    fs::path dir = sys / "SRC/BIG" / ("D" + std::to_string(i));
    fs::create_directories(dir);
    // Widening before the shift keeps sizes of 2048 MiB and more from overflowing int.
    WriteFile(dir / Name("B", i), static_cast<size_t>(o.bigMb) << 20, static_cast<unsigned>(i));
  }
  Sync();

  setenv("ZVMIG_CONFIG", (root / "workstation.ini").c_str(), 1);
  zvmig::StartLibrary(1);
  zvmig::State().host = "SRV";

  bool ok = true;
  // The sources stay. Removing a folder that isn't there is no error, so the first round passes
  // through here too. The sync falls outside the timed work, keeping earlier writes out of the
  // next measurement.
  auto clearDst = [&] {
    std::error_code ec;
    fs::remove_all(sys / "DST", ec);
    fs::remove_all(root / "cp-dst", ec);
    Sync();
  };
  // cp-dst exists before cp runs, so the tree lands in cp-dst/SMALL or cp-dst/BIG. The time
  // includes starting the shell.
  auto cp = [&](const std::string& part) {
    fs::create_directories(root / "cp-dst");
    std::string cmd =
        "cp -r '" + (sys / "SRC" / part).string() + "' '" + (root / "cp-dst").string() + "/'";
    return std::system(cmd.c_str()) == 0;
  };

  struct Row {
    const char* what;
    double lib;
    double cp;
  };
  std::vector<Row> rows;
  for (const char* part : {"SMALL", "BIG"}) {
    int files = std::string(part) == "BIG" ? o.big : o.small;
    int perFolder = std::string(part) == "BIG" ? 1 : kFilesPerFolder;
    if (files == 0) continue;
    double lib = 1e300, cpt = 1e300;
    // Repeats are counted here, with Seconds given 1, because the destinations must be cleared
    // between runs.
    for (int r = 0; r < o.reps; ++r) {
      clearDst();
      lib = std::min(lib, Seconds([&] { return CopyTree(part, files, perFolder); }, 1, &ok));
      clearDst();
      cpt = std::min(cpt, Seconds([&] { return cp(part); }, 1, &ok));
    }
    rows.push_back({std::string(part) == "BIG" ? "big files" : "small files", lib, cpt});
  }
  clearDst();

  double libTotal = 0, cpTotal = 0;
  std::printf("\n%-12s %12s %12s %8s\n", "tree", "CopyServer", "cp -r", "ratio");
  for (const Row& r : rows) {
    std::printf("%-12s %11.3fs %11.3fs %8.2f\n", r.what, r.lib, r.cp, r.lib / r.cp);
    libTotal += r.lib;
    cpTotal += r.cp;
  }
  // The total ratio divides the sums, so the slower part weighs more. Above 1 the library took
  // longer: 3 s against 2 s prints 1.50.
  std::printf("%-12s %11.3fs %11.3fs %8.2f\n", "total", libTotal, cpTotal, libTotal / cpTotal);
  if (!ok)
    std::printf("warning: some copies failed; see %s\n", (root / "c/WINDOWS/FAXINST.LOG").c_str());

  // A failed run keeps its installation, so its log can be read.
  std::error_code ec;
  if (ok) fs::remove_all(root, ec);
  return ok ? 0 : 1;
}
