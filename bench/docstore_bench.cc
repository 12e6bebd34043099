// How fast the list migration builds a user's document store, compared with `cat` of the same
// pages into one file on the same disk. The old user holds a transmit list of N entries, each
// with a descriptor of P page images; MigrateFaxLists reads every descriptor, joins each
// entry's pages into a numbered DCX file through its one work buffer, and appends the store's
// records. `cat` reads the same pages and writes them into one file: the least any tool can do
// with the bytes.
//
//   docstore_bench [--entries N] [--pages P] [--page-kb KB] [--reps R] [FOLDER]
//
// FOLDER (default: a new folder under $TMPDIR or /tmp) receives a throw-away installation and
// is removed afterwards. Both are timed warm (the pages are read once before), best of R runs.
#include <sys/resource.h>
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

#include "base/coding.h"
#include "common/library_state.h"
#include "docstore/descriptor_format.h"
#include "docstore/docstore_state.h"
#include "docstore/fax_list_format.h"
#include "docstore/fax_lists.h"
#include "docstore/store_layout.h"
#include "lib/library_startup.h"
#include "rewrite/dbf_builder.h"
#include "rewrite/dbf_format.h"

namespace fs = std::filesystem;

namespace {

struct Options {
  int entries = 1000;
  int pages = 10;
  int pageKb = 24;  // a compressed fax page at standard resolution is some tens of KB
  int reps = 3;
  std::string folder;
};

void WriteBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Word(uint16_t v) {
  std::string s(2, '\0');
  zvmig::EncodeFixed16(s.data(), v);
  return s;
}

// An empty dBASE table as dBASE writes it, with records of recordLength bytes.
std::string EmptyTable(uint16_t recordLength) {
  return zvmig::dbf::EmptyTable(recordLength);
}

// A PCX-looking page: the 128-byte header's maker byte, then bytes that differ per page.
std::string Page(size_t bytes, unsigned seed) {
  std::string p(bytes, '\0');
  p[0] = 0x0A;
  for (size_t i = 1; i < bytes; ++i) p[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
  return p;
}

std::string PageName(int entry, int page) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "P%03d/%02d%05d.PCX", entry / 100, page, entry);
  return buf;
}

double Best(const std::function<bool()>& work, int reps, bool* ok) {
  double best = 1e300;
  for (int r = 0; r < reps; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    if (!work()) *ok = false;
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

int Usage() {
  std::cerr << "usage: docstore_bench [--entries N] [--pages P] [--page-kb KB] [--reps R] "
               "[FOLDER]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto number = [&](int* out) {
      if (i + 1 >= argc) return false;
      *out = std::atoi(argv[++i]);
      return *out > 0;
    };
    if (a == "--entries") {
      if (!number(&o.entries)) return Usage();
    } else if (a == "--pages") {
      if (!number(&o.pages)) return Usage();
    } else if (a == "--page-kb") {
      if (!number(&o.pageKb)) return Usage();
    } else if (a == "--reps") {
      if (!number(&o.reps)) return Usage();
    } else if (!a.empty() && a[0] != '-' && o.folder.empty()) {
      o.folder = a;
    } else {
      return Usage();
    }
  }
  if (o.entries > 65535 || o.pages > 7000) return Usage();

  fs::path root;
  if (o.folder.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zvmig-docstore-bench-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    root = tmpl;
  } else {
    root = fs::absolute(o.folder) / "zvmig-docstore-bench";
    fs::remove_all(root);
    fs::create_directories(root);
  }
  const fs::path sys = root / "servers/SRV/SYS";
  const fs::path user = sys / "OLD/USER/JOHN";
  fs::create_directories(root / "c/WINDOWS");
  fs::create_directories(sys / "TMP/USER/JDOE");
  WriteBytes(root / "workstation.ini",
             "[workstation]\nwindows_dir = C:\\WINDOWS\npath_forms = netware unc\n"
             "default_server = SRV\n\n[drives]\nC = c\n\n[servers]\nSRV = servers/SRV\n\n"
             "[cas]\nregistry = cas-registry.txt\nevent_file = %04X.EVT\n");
  const uint16_t lengths[] = {zvmig::store::kListRecordLength, zvmig::store::kListRecordLength,
                              zvmig::store::kDocumentRecordLength,
                              zvmig::store::kDocumentFileRecordLength, 40};
  for (int i = 0; i < zvmig::store::kTableCount; ++i) {
    WriteBytes(sys / "TMP/MISC" / (zvmig::store::kStoreFileNames[i] + 1), EmptyTable(lengths[i]));
  }

  // The old user: pages, descriptors, the transmit list.
  std::cerr << "writing " << o.entries << " entries of " << o.pages << " pages of " << o.pageKb
            << " KB ...\n";
  const size_t pageBytes = static_cast<size_t>(o.pageKb) * 1024;
  std::string list(zvmig::fax_list::kHeaderSize, 'H');
  list.replace(zvmig::fax_list::kGapWordOffset, 2, Word(0));
  std::string pageList;  // for cat
  for (int e = 0; e < o.entries; ++e) {
    namespace d = zvmig::descriptor;
    std::string desc(d::kHeaderSize, 'D');
    desc.replace(d::kEntryFormWordOffset, 2, Word(2));
    for (int p = 0; p < o.pages; ++p) {
      std::string name = PageName(e, p);
      WriteBytes(user / name, Page(pageBytes, static_cast<unsigned>(e * 31 + p)));
      pageList += (user / name).string() + "\n";
      std::string entry(d::kLongEntrySize, '\0');
      entry[d::kKindOffset] = 1;
      std::string stored = "F:\\FAX\\USER\\JOHN\\" + name;
      for (char& c : stored) c = c == '/' ? '\\' : c;
      entry.replace(d::kPathOffset, stored.size(), stored);
      desc += entry;
    }
    char descName[16];
    std::snprintf(descName, sizeof descName, "D%05d.FXD", e);
    WriteBytes(user / descName, desc);
    std::string entry(zvmig::fax_list::kEntrySize, '\0');
    entry.replace(zvmig::fax_list::kInUseOffset, 2, Word(1));
    entry.replace(zvmig::fax_list::kFirstTextOffset, 8, "RECEIVER");
    entry.replace(zvmig::fax_list::kDocumentPathOffset, std::strlen(descName), descName);
    list += entry;
  }
  WriteBytes(user / "TRANSMIT.FXL", list);
  WriteBytes(root / "pages.txt", pageList);

  setenv("ZVMIG_CONFIG", (root / "workstation.ini").c_str(), 1);
  zvmig::StartLibrary(1);
  zvmig::State().host = "SRV";
  zvmig::State().oldHome = "SYS:OLD";
  zvmig::State().tmp = "SYS:TMP";
  zvmig::State().newHome = "SYS:NEW";

  const std::string cat = "xargs -a '" + (root / "pages.txt").string() + "' cat > '" +
                          (root / "cat.out").string() + "'";
  bool ok = true;
  if (std::system(cat.c_str()) != 0) ok = false;  // warm the page cache

  const fs::path logFile = root / "c/WINDOWS/FAXINST.LOG";
  double migrate = Best(
      [&] {
        fs::remove(logFile);
        int16_t status = zvmig::MigrateFaxLists("SRV/SYS:OLD/USER/JOHN/TRANSMIT.FXL",
                                                "SRV/SYS:TMP/USER/JDOE/TRANSMIT.FXL");
        return status == 0 && zvmig::Store().documentCounter == static_cast<uint16_t>(o.entries);
      },
      o.reps, &ok);
  double catSeconds = Best([&] { return std::system(cat.c_str()) == 0; }, o.reps, &ok);

  uintmax_t dcxBytes = 0;
  int dcxFiles = 0;
  for (const auto& e : fs::directory_iterator(sys / "TMP/USER/JDOE/FAX")) {
    if (e.path().extension() == ".DCX") {
      dcxBytes += e.file_size();
      ++dcxFiles;
    }
  }
  const uintmax_t catBytes = fs::file_size(root / "cat.out");
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);

  std::printf("entries %d, pages %d each, page %d KB: %d DCX files, %.1f MB (cat: %.1f MB)\n",
              o.entries, o.pages, o.pageKb, dcxFiles, dcxBytes / 1048576.0, catBytes / 1048576.0);
  std::printf("migrate lists  %8.3f s  %7.1f MB/s\n", migrate, dcxBytes / 1048576.0 / migrate);
  std::printf("cat pages      %8.3f s  %7.1f MB/s\n", catSeconds,
              catBytes / 1048576.0 / catSeconds);
  std::printf("ratio migrate/cat  %.2f\n", migrate / catSeconds);
  std::printf("log lines      %zu\n", [&] {
    std::ifstream in(logFile, std::ios::binary);
    return static_cast<size_t>(
        std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
  }());
  std::printf("max resident   %ld KB\n", usage.ru_maxrss);

  std::error_code ec;
  fs::remove_all(root, ec);
  if (!ok || dcxFiles != o.entries) {
    std::fprintf(stderr, "docstore_bench: the migration did not give %d documents\n", o.entries);
    return 1;
  }
  return 0;
}
