// Client file rewriting against a plain copy: a 100 MB KX table and a 10 MB INI file are
// rewritten through ZVUPDATECLIENTFILE, and the same files copied with cp; each time is
// printed beside cp's as a ratio (best of several runs, files warm in the page cache).
//
//   rewrite_bench [--table-mb N] [--ini-mb N] [--runs N] [--dir DIR] [--generate]
//
// --generate only writes the installation into DIR (the workstation configuration, the table as
// servers/SRV/SYS/OLD/KXTXL.DBF, the INI file as servers/SRV/SYS/OLD/VODEZ.INI and an empty
// servers/SRV/SYS/NEW), for bench/ratios.sh to time the zvmig command on.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "lib/library_startup.h"
#include "platform/platform.h"
#include "rewrite/testing/dbf_builder.h"
#include "zvmig/zvmig.h"

namespace {

namespace fs = std::filesystem;
constexpr uint32_t kRecordLength = 200;  // the benchmark table's record
using Clock = std::chrono::steady_clock;

void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A table whose every record names two old paths, the layout of the client's transmit list.
void MakeTable(const std::string& path, size_t megabytes) {
  zvmig::testing::TableBuilder t;
  t.Field("FILE", 'C', 64).Field("COVER", 'C', 48).Field("PAGES", 'N', 3).Field("NOTE", 'C', 84);
  const size_t recordLength = t.RecordLength();  // 200
  const size_t records = megabytes * 1000 * 1000 / recordLength;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string header = t.Header(zvmig::dbf::kVersionPlain, static_cast<int64_t>(records));
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  std::string block;
  for (size_t i = 0; i < records; ++i) {
    char file[64];
    std::snprintf(file, sizeof file, "SYS:OLD/USER/JOE/OUT/F%07zu.FAX", i);
    std::string rec(1, ' ');
    auto put = [&](const std::string& v, size_t width, bool right) {
      std::string pad(width - v.size(), ' ');
      rec += right ? pad + v : v + pad;
    };
    put(file, 64, false);
    put("SYS:OLD/COVER/STANDARD.PCX", 48, false);
    put(std::to_string(i % 100), 3, true);
    put("sent by the night batch", 84, false);
    block += rec;
    if (block.size() >= (1u << 20)) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      block.clear();
    }
  }
  block += '\x1a';
  out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

// An INI file where every other line holds an old path.
void MakeIni(const std::string& path, size_t megabytes) {
  std::string text;
  const size_t size = megabytes * 1000 * 1000;
  text.reserve(size + 100);
  for (size_t i = 0; text.size() < size; ++i) {
    if (i % 50 == 0) text += "[Section" + std::to_string(i / 50) + "]\r\n";
    text +=
        "Path" + std::to_string(i) + "=SYS:OLD/USER/JOE/OUT/DOC" + std::to_string(i) + ".FAX\r\n";
    text += "Pages" + std::to_string(i) + "=" + std::to_string(i % 7) + "\r\n";
  }
  WriteFile(path, text);
}

double Best(int runs, const std::function<bool()>& work) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    if (!work()) return -1;
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (s < best) best = s;
  }
  return best;
}

// The floor for any rewrite that passes the data through the program: 8 KB reads and writes.
bool ReadWriteLoop(const std::string& src, const std::string& dst) {
  FILE* in = std::fopen(src.c_str(), "rb");
  FILE* out = std::fopen(dst.c_str(), "wb");
  bool ok = in != nullptr && out != nullptr;
  static char buf[8192];
  for (size_t n; ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0;) {
    ok = std::fwrite(buf, 1, n, out) == n;
  }
  if (in != nullptr) std::fclose(in);
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  return ok;
}

// What the file layer alone costs the table rewrite: the same record-sized reads and writes
// through the workstation's file operations, with nothing rewritten.
bool PlatformRecordCopy(const std::string& src, const std::string& dst, uint32_t chunk) {
  zvmig::FileSystem& fs = *zvmig::Sys().fs;
  int in = fs.Open(src.c_str(), 0x8000, 0x40, 0);
  int out = fs.Open(dst.c_str(), 0x8301, 0, 0x80);
  bool ok = in >= 0 && out >= 0;
  std::string buf(chunk, '\0');
  for (int n; ok && (n = fs.Read(in, buf.data(), chunk)) > 0;) {
    ok = fs.Write(out, buf.data(), static_cast<uint32_t>(n)) == n;
  }
  if (in >= 0) fs.Close(in);
  if (out >= 0 && fs.Close(out) != 0) ok = false;
  return ok;
}

bool Cp(const std::string& src, const std::string& dst) {
  std::string cmd = "cp '" + src + "' '" + dst + "'";
  return std::system(cmd.c_str()) == 0;
}

void Report(const char* what, size_t bytes, double rewrite, double cp, double loop) {
  double mb = static_cast<double>(bytes) / 1e6;
  std::printf(
      "%-9s %6.1f MB  rewrite %7.3f s (%6.1f MB/s)  cp %7.3f s  ratio %5.2fx  "
      "(8 KB read/write loop %7.3f s, rewrite/loop %5.2fx)\n",
      what, mb, rewrite, mb / rewrite, cp, rewrite / cp, loop, rewrite / loop);
}

}  // namespace

int main(int argc, char** argv) {
  size_t tableMb = 100, iniMb = 10;
  int runs = 3;
  std::string dir;
  bool generateOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--generate") generateOnly = true;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--generate") {
      --i;
      continue;
    }
    if (a == "--table-mb") tableMb = std::strtoul(argv[i + 1], nullptr, 10);
    if (a == "--ini-mb") iniMb = std::strtoul(argv[i + 1], nullptr, 10);
    if (a == "--runs") runs = std::atoi(argv[i + 1]);
    if (a == "--dir") dir = argv[i + 1];
  }
  bool own = dir.empty();
  if (own) {
    std::string tmpl = (fs::temp_directory_path() / "zvmig-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) return 1;
    dir = tmpl;
  }
  const std::string sys = dir + "/servers/SRV/SYS";
  fs::create_directories(dir + "/c/WINDOWS");
  fs::create_directories(sys + "/OLD");
  fs::create_directories(sys + "/NEW");
  WriteFile(dir + "/workstation.ini",
            "[workstation]\nwindows_dir = C:\\WINDOWS\npath_forms = netware unc\n"
            "default_server = SRV\n\n[drives]\nC = c\n\n[servers]\nSRV = servers/SRV\n");
  std::printf("preparing %zu MB table and %zu MB INI file in %s\n", tableMb, iniMb, dir.c_str());
  MakeTable(sys + "/OLD/KXTXL.DBF", tableMb);
  MakeIni(sys + "/OLD/VODEZ.INI", iniMb);
  if (generateOnly) return 0;
  setenv("ZVMIG_CONFIG", (dir + "/workstation.ini").c_str(), 1);
  zvmig::StartLibrary(1);

  struct Item {
    const char* what;
    const char* name;
  } items[] = {{"KX table", "KXTXL.DBF"}, {"INI file", "VODEZ.INI"}};
  int rc = 0;
  for (const auto& it : items) {
    const std::string src = sys + "/OLD/" + it.name;
    const std::string cpDst = sys + "/NEW/CP_" + std::string(it.name);
    const std::string wsrc = std::string("SRV/SYS:OLD/") + it.name;
    const std::string wdst = std::string("SRV/SYS:NEW/") + it.name;
    double cp = Best(runs, [&] { return Cp(src, cpDst); });
    double loop = Best(runs, [&] { return ReadWriteLoop(src, cpDst); });
    double rw = Best(runs, [&] {
      return ZVUPDATECLIENTFILE(wsrc.c_str(), wdst.c_str(), "SYS:OLD", "SYS:NEW") == 0;
    });
    double layer = Best(
        runs, [&] { return PlatformRecordCopy(wsrc, "SRV/SYS:NEW/LAYER.TMP", kRecordLength); });
    if (cp < 0 || rw < 0 || loop < 0 || layer < 0) {
      std::printf("%s: failed\n", it.what);
      rc = 1;
      continue;
    }
    Report(it.what, fs::file_size(src), rw, cp, loop);
    std::printf("%-9s file layer alone, %u-byte reads and writes: %7.3f s (%5.2fx cp)\n", "",
                static_cast<unsigned>(kRecordLength), layer, layer / cp);
  }
  if (own) fs::remove_all(dir);
  return rc;
}
