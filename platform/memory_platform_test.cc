// The memory platform against the host's: each case runs the same calls on the host file
// system (a temporary folder) and on the memory file system, each with its own NetWare
// services, and writes down every answer, last error and byte read; the two transcripts must
// be the same. The host is the reference here, its own tests say what it does.
#include "platform/testing/memory_platform.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host_file_system.h"
#include "platform/netware.h"
#include "platform/platform.h"

namespace zvmig {
namespace {

namespace fs = std::filesystem;

// These four open in binary, so byte counts and positions in the transcript are those of the
// stored file. Cases about line ends put their own flags together with kO_TEXT.
constexpr int kRead = kO_RDONLY | kO_BINARY;
constexpr int kReadWrite = kO_RDWR | kO_BINARY;
constexpr int kCreate = kO_WRONLY | kO_CREAT | kO_TRUNC | kO_BINARY;
constexpr int kCreateNew = kO_RDWR | kO_CREAT | kO_EXCL | kO_BINARY;

// One side: a file system, its NetWare services, and a way to put files in volume SYS of SRV
// (and in volume DATA) before the calls.
struct Side {
  // Neither pointer is owned here; the fixture keeps the objects alive for as long as a case runs.
  FileSystem* fs = nullptr;
  NetWare* netware = nullptr;
  // Takes a path below volume SYS, with forward slashes. It writes nothing to the transcript, so
  // it suits files that a case needs but does not test.
  std::function<void(const std::string& rel, const std::string& bytes)> put;
  std::function<void(const std::string& rel)> folder;
  std::string root;  // host folder of volume SYS
};

// What a case does: calls on the side, answers written to the transcript.
using Case = std::function<void(const Side& side, std::ostream& out)>;

// Every answer of a call as text, with the last error when it failed.
class Recorder {
 public:
  // Keeps references to both arguments, so the side and the stream must outlive the recorder. The
  // cases make it as a local variable of their own run.
  Recorder(const Side& side, std::ostream& out) : side_(side), out_(out) {}

  // Writes "ok" instead of the handle's number; a case that cares about numbers has to write them
  // itself. On failure the negative result is returned as it is, and a case may go on using it:
  // the calls that follow then record how a bad handle is answered.
  int Open(const std::string& path, int oflag, int shflag = kSH_DENYNO, int pmode = kS_IWRITE) {
    int fd = side_.fs->Open(path.c_str(), oflag, shflag, pmode);
    out_ << "open " << path << " -> " << (fd >= 0 ? "ok" : Error()) << "\n";
    return fd;
  }
  void Write(int fd, const std::string& bytes) {
    int n = side_.fs->Write(fd, bytes.data(), static_cast<uint32_t>(bytes.size()));
    out_ << "write " << bytes.size() << " -> " << n << (n < 0 ? " " + Error() : "") << "\n";
  }
  void Read(int fd, uint32_t count) {
    std::string buffer(count, '\0');
    int n = side_.fs->Read(fd, buffer.data(), count);
    out_ << "read " << count << " -> " << n;
    // Only the bytes the call reported are shown, not the zeros the buffer was filled with.
    // Visible keeps them on one line of the transcript.
    if (n > 0) out_ << " [" << Visible(buffer.substr(0, static_cast<size_t>(n))) << "]";
    out_ << (n < 0 ? " " + Error() : "") << "\n";
  }
  void Seek(int fd, int64_t offset, int origin) {
    int64_t at = side_.fs->Seek(fd, offset, origin);
    out_ << "seek " << offset << "/" << origin << " -> " << at << (at < 0 ? " " + Error() : "")
         << "\n";
  }
  // Compares the returned value alone, for a bad handle too; the last error is not written.
  void Length(int fd) { out_ << "length -> " << side_.fs->Length(fd) << "\n"; }
  void Close(int fd) {
    int rc = side_.fs->Close(fd);
    out_ << "close -> " << rc << (rc != 0 ? " " + Error() : "") << "\n";
  }
  void Access(const std::string& path, int mode) {
    int rc = side_.fs->Access(path.c_str(), mode);
    out_ << "access " << path << " " << mode << " -> " << rc << (rc != 0 ? " " + Error() : "")
         << "\n";
  }
  void MakeDir(const std::string& path) {
    int rc = side_.fs->MakeDir(path.c_str());
    out_ << "mkdir " << path << " -> " << rc << (rc != 0 ? " " + Error() : "") << "\n";
  }
  void Remove(const std::string& path) {
    int rc = side_.fs->Remove(path.c_str());
    out_ << "remove " << path << " -> " << rc << (rc != 0 ? " " + Error() : "") << "\n";
  }
  void SetAttributes(const std::string& path, unsigned attrib) {
    int rc = side_.fs->SetAttributes(path.c_str(), attrib);
    out_ << "setattr " << path << " " << attrib << " -> " << rc << "\n";
  }
  void GetAttributes(const std::string& path) {
    // Starts at a value that stands out, so a call that reports success without filling in the
    // attributes shows 65535 in the transcript.
    unsigned attrib = 0xFFFF;
    int rc = side_.fs->GetAttributes(path.c_str(), &attrib);
    out_ << "getattr " << path << " -> " << rc;
    if (rc == 0) out_ << " " << attrib;
    out_ << "\n";
  }
  // The whole search: each name, attribute and size; and what was passed over (last names).
  void Find(const std::string& pattern, unsigned attrib) {
    std::vector<std::string> skipped;
    // The observer holds a reference to the local list above, so it must be taken off before this
    // method returns.
    side_.fs->SetSkippedNameObserver([&](const std::string& host, const char* reason) {
      // Keeps the part after the last slash, since the folders of the two sides differ. Without a
      // slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
      skipped.push_back(host.substr(host.rfind('/') + 1) + "(" + reason + ")");
    });
    FindRecord rec;
    out_ << "find " << pattern << " " << attrib << ":";
    int rc = side_.fs->FindFirst(pattern.c_str(), attrib, &rec);
    int guard = 0;
    // Stops after 99 entries, so a search that does not come to an end shows up as a difference in
    // the transcripts instead of hanging the test. A case must therefore keep its folders below
    // that size.
    while (rc == 0 && ++guard < 100) {
      // A folder's size is whatever the host's file system keeps for it.
      out_ << " " << rec.name() << "/" << static_cast<unsigned>(rec.attrib()) << "/"
           << ((rec.attrib() & kAttrDirectory) ? std::string("folder")
                                               : std::to_string(rec.size()));
      rc = side_.fs->FindNext(&rec);
    }
    out_ << " end " << rc << " skipped";
    for (const auto& s : skipped) out_ << " " << s;
    out_ << "\n";
    // Without this the file system would go on calling a lambda whose list is gone.
    side_.fs->SetSkippedNameObserver(nullptr);
  }
  // The host path below the side's root (the roots differ).
  void HostPath(const std::string& path, const std::string& root) {
    std::string host;
    bool ok = side_.fs->HostPath(path.c_str(), &host);
    out_ << "hostpath " << path << " -> ";
    if (!ok) {
      out_ << "none\n";
    } else if (host.compare(0, root.size(), root) == 0) {
      out_ << host.substr(root.size()) << "\n";
    } else {
      out_ << "outside\n";
    }
  }
  // The file information record, less its dates and owner (which say when and who).
  void Scan(const std::string& path, uint8_t searchAttrib) {
    uint8_t info[file_info::kRecordSize] = {};
    int16_t iter = -1;
    uint16_t rc = side_.netware->ScanFileInformation(1, 0, path.c_str(), searchAttrib, &iter, info);
    out_ << "scan " << path << " -> " << rc;
    if (rc == 0) {
      // The numbers are put together from single bytes, lowest first, whatever the byte order of
      // the machine. Size bytes 2, 1, 0, 0 give 2 + 1 * 256 = 258. A folder's size is replaced by
      // a word, as in Find.
      out_ << " name=" << reinterpret_cast<const char*>(info + file_info::kNameOffset)
           << " attrib=" << static_cast<unsigned>(info[file_info::kAttribOffset]) << " size="
           << ((info[file_info::kAttribOffset] & kAttrDirectory)
                   ? std::string("folder")
                   : std::to_string(info[16] | info[17] << 8 | info[18] << 16 | info[19] << 24))
           << " created=" << (info[20] | info[21] << 8) << " iter=" << iter;
    }
    out_ << "\n";
  }
  void Copy(int src, int dst, uint32_t srcOffset, uint32_t dstOffset, uint32_t count) {
    // Preset so that a call which leaves the count alone shows 12345, and one which sets it to 0
    // shows 0. The return code is reduced to ok or failed, so two sides that fail with different
    // codes still agree.
    uint32_t copied = 12345;
    uint16_t rc = side_.netware->FileServerFileCopy(src, dst, srcOffset, dstOffset, count, &copied);
    out_ << "copy " << count << " -> " << (rc == 0 ? "ok" : "failed") << " " << copied << "\n";
  }

 private:
  // Must be asked straight after the call that failed, before another call can set a new last
  // error. The methods above therefore keep the result in a variable first and build the line
  // afterwards.
  std::string Error() const { return "error " + std::to_string(side_.fs->LastError()); }
  // Writes CR, LF and NUL as visible escapes, so that stored line ends and zero-filled gaps can be
  // told apart when two transcripts differ. Other bytes pass through unchanged.
  static std::string Visible(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
      if (c == '\r') {
        out += "\\r";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\0') {
        out += "\\0";
      } else {
        out += c;
      }
    }
    return out;
  }

  const Side& side_;
  std::ostream& out_;
};

// The name goes into the failure message, since the test itself is known only by its index.
struct NamedCase {
  const char* name;
  Case run;
};

// A case runs once on each side and may depend on nothing but the Side it is given. Whatever it
// writes must not contain the root folder, a time or anything else that differs between the sides
// by nature. A new entry is picked up by the instantiation below without further change.
const NamedCase kCases[] = {
    {"create, exclusive creation, reopen and read back",
     [](const Side& s, std::ostream& out) {
       Recorder r(s, out);
       r.Open("SRV/SYS:NONE.TXT", kRead);
       int fd = r.Open("SRV/SYS:A.TXT", kCreateNew);
       r.Write(fd, "hello");
       r.Length(fd);
       // From position 1 four bytes of "hello" are left, so the first read asks for more than
       // there is and the second one starts at the end of the file.
       r.Seek(fd, 1, kSEEK_SET);
       r.Read(fd, 10);
       r.Read(fd, 10);
       r.Close(fd);
       // Closed a second time on purpose, to compare the answer for a handle that is no longer
       // open.
       r.Close(fd);
       r.Open("SRV/SYS:A.TXT", kCreateNew);
       fd = r.Open("SRV/SYS:A.TXT", kReadWrite, kSH_DENYRW);
       // Goes over the first byte: "hello" becomes "!ello". The handle denies reading and writing
       // to others, which the open after the commit runs into.
       r.Write(fd, "!");
       out << "commit -> " << s.fs->Commit(fd) << "\n";
       r.Open("SRV/SYS:A.TXT", kRead);
       // Gives the handle back, so the two calls after it work on a closed one.
       out << "close committed -> " << s.fs->CloseCommitted(fd) << "\n";
       out << "commit closed -> " << s.fs->Commit(fd) << " " << s.fs->LastError() << "\n";
       out << "close committed closed -> " << s.fs->CloseCommitted(fd) << "\n";
       // Without a server name the path goes to the default server, SRV, and in lower case it must
       // still find A.TXT. The handle is read-only, so the write below is there for its error.
       fd = r.Open("sys:/a.txt", kRead);
       r.Read(fd, 3);
       r.Write(fd, "x");
       r.Close(fd);
       r.Open("SRV/SYS:MISSING/B.TXT", kCreate);
     }},
    {"text mode stores CR LF and reads LF, a lone CR stays",
     [](const Side& s, std::ostream& out) {
       Recorder r(s, out);
       int fd = r.Open("SRV/SYS:T.TXT", kO_RDWR | kO_CREAT | kO_TEXT);
       // Seven characters with two LFs are stored as nine bytes: a CR LF b CR LF CR c CR. The CR
       // in front of c and the one at the end are kept as they are.
       r.Write(fd, "a\nb\n\rc\r");
       r.Length(fd);
       r.Close(fd);
       // Opened in binary, to see the stored bytes without the translation.
       fd = r.Open("SRV/SYS:T.TXT", kRead);
       r.Read(fd, 100);
       r.Close(fd);
       fd = r.Open("SRV/SYS:T.TXT", kO_RDONLY | kO_TEXT);
       // The edge of this read falls on the first line end, where a, CR, LF are stored for the two
       // characters a, LF. The next read must go on with b and not meet half of the pair again.
       r.Read(fd, 2);
       r.Read(fd, 100);
       r.Close(fd);
       // Appended, written over in the middle and past the end: each LF stored as CR LF.
       fd = r.Open("SRV/SYS:T.TXT", kO_WRONLY | kO_APPEND | kO_TEXT);
       r.Write(fd, "\nend\n");
       r.Write(fd, "no line feed");
       r.Close(fd);
       fd = r.Open("SRV/SYS:T.TXT", kO_RDWR | kO_TEXT);
       // The file now has 28 bytes: 9, then 7 for "\nend\n", then 12. Writing "\n-" at position 1
       // puts CR LF - there, three bytes, so the line end is rewritten and the b after it is lost.
       r.Seek(fd, 1, kSEEK_SET);
       r.Write(fd, "\n-");
       // Twelve bytes past the end at 28, which leaves a gap. "z\n" takes three bytes from 40, so
       // the length after it is 43.
       r.Seek(fd, 40, kSEEK_SET);
       r.Write(fd, "z\n");
       r.Length(fd);
       r.Seek(fd, 0, kSEEK_END);
       r.Write(fd, "\n\n");
       r.Close(fd);
       fd = r.Open("SRV/SYS:T.TXT", kRead);
       r.Read(fd, 100);
       r.Close(fd);
       // Small reads over adjoining line ends: three stored bytes are x CR LF, while three
       // characters are x LF LF. The final CR has no byte after it to decide whether it belongs to
       // a pair.
       s.put("CR.TXT", "x\r\n\r\n\r");
       fd = r.Open("SRV/SYS:CR.TXT", kO_RDONLY | kO_TEXT);
       r.Read(fd, 3);
       r.Read(fd, 1);
       r.Read(fd, 9);
       r.Close(fd);
     }},
    {"sharing modes between handles",
     [](const Side& s, std::ostream& out) {
       Recorder r(s, out);
       s.put("S.DAT", "shared");
       // This handle reads and lets nobody write. The opens after it try one that wants to write,
       // one that only reads, and one that would deny the reading already going on.
       int a = r.Open("SRV/SYS:S.DAT", kRead, kSH_DENYWR);
       r.Open("SRV/SYS:S.DAT", kReadWrite, kSH_DENYNO);
       int b = r.Open("SRV/SYS:S.DAT", kRead, kSH_DENYNO);
       r.Open("SRV/SYS:S.DAT", kRead, kSH_DENYRD);
       // A truncation refused by sharing leaves the bytes.
       r.Open("SRV/SYS:S.DAT", kCreate, kSH_DENYNO);
       // Shows whether the six bytes of "shared" outlived the refused truncation.
       r.Read(b, 100);
       r.Close(a);
       r.Close(b);
       int c = r.Open("SRV/SYS:S.DAT", kReadWrite, kSH_DENYRW);
       r.Open("SRV/SYS:S.DAT", kRead, kSH_DENYNO);
       // Share values given as plain numbers, here and in the opens with 0 below, must also be
       // answered alike on both sides.
       r.Open("SRV/SYS:S.DAT", kRead, 0x05);
       r.Close(c);
       // Asks for two kinds of access at once, to compare how contradictory flags are taken.
       r.Open("SRV/SYS:S.DAT", kO_RDWR | kO_WRONLY, kSH_DENYNO);
       c = r.Open("SRV/SYS:S.DAT", kRead, 0);
       r.Open("SRV/SYS:S.DAT", kReadWrite, 0);
       r.Close(c);
     }},
    {"read-only files",
     [](const Side& s, std::ostream& out) {
       Recorder r(s, out);
       // Created with read permission only and written through the same handle. The case thus
       // compares what the creating handle may do with what later opens get.
       int fd = r.Open("SRV/SYS:RO.TXT", kO_RDWR | kO_CREAT | kO_BINARY, kSH_DENYNO, kS_IREAD);
       r.Write(fd, "made read-only");
       r.Close(fd);
       r.GetAttributes("SRV/SYS:RO.TXT");
       r.Open("SRV/SYS:RO.TXT", kReadWrite);
       // Truncation changes a file even when the handle asks only to read, so it has to be tried
       // on a read-only file as well.
       r.Open("SRV/SYS:RO.TXT", kO_RDONLY | kO_TRUNC);
       r.Access("SRV/SYS:RO.TXT", 0);
       r.Access("SRV/SYS:RO.TXT", 2);
       // Tried while the file is read-only, again at the end when the attribute is cleared, and
       // once more when the file is gone.
       r.Remove("SRV/SYS:RO.TXT");
       r.SetAttributes("SRV/SYS:RO.TXT", 0);
       r.Access("SRV/SYS:RO.TXT", 2);
       r.SetAttributes("SRV/SYS:RO.TXT", kAttrReadOnly | kAttrArchive);
       r.GetAttributes("SRV/SYS:RO.TXT");
       r.SetAttributes("SRV/SYS:RO.TXT", kAttrArchive);
       r.Remove("SRV/SYS:RO.TXT");
       r.Remove("SRV/SYS:RO.TXT");
     }},
    {"folders: make, open, remove, attributes",
     [](const Side& s, std::ostream& out) {
       Recorder r(s, out);
       r.MakeDir("SRV/SYS:NEW");
       // Differs from the folder just made only in case, so it must be seen as the same name,
       // although the host's file system may keep both.
       r.MakeDir("SRV/SYS:new");
       r.MakeDir("SRV/SYS:NONE/DEEPER");
       r.Open("SRV/SYS:NEW", kRead);
       // Nothing after the colon means the root of the volume. It is opened, removed and asked for
       // its attributes like a folder, because it has no entry of its own name inside the volume.
       r.Open("SRV/SYS:", kRead);
       r.Open("SRV/SYS:NEW", kO_RDWR | kO_CREAT | kO_BINARY);
       r.Remove("SRV/SYS:NEW");
       r.Remove("SRV/SYS:");
       r.GetAttributes("SRV/SYS:NEW");
       r.SetAttributes("SRV/SYS:NEW", kAttrHidden | kAttrReadOnly);
       r.GetAttributes("SRV/SYS:NEW");
       r.Access("SRV/SYS:NEW", 2);
       r.GetAttributes("SRV/SYS:");
       r.GetAttributes("SRV/SYS:GONE");
       r.SetAttributes("SRV/SYS:GONE", 0);
       // A plain file in the place of a folder: both calls below have to pass through F to reach
       // UNDER.
       s.put("F", "file");
       r.MakeDir("SRV/SYS:F/UNDER");
       r.Open("SRV/SYS:F/UNDER", kCreate);
     }},
    {"positions: seek past the end, append, lengths",
     [](const Side& s, std::ostream& out) {
       Recorder r(s, out);
       int fd = r.Open("SRV/SYS:P.DAT", kO_RDWR | kO_CREAT | kO_BINARY);
       // Seeks past the end of an empty file. Writing two bytes at 4 makes the length 6, and the
       // read from the start shows the gap as four zeros before xy.
       r.Seek(fd, 4, kSEEK_SET);
       r.Write(fd, "xy");
       r.Seek(fd, 0, kSEEK_SET);
       r.Read(fd, 100);
       // One before the end is position 5, so y is left to read. Ten back from the end would then
       // be position -4, before the start, and the origin 7 after it is not one of the kSEEK
       // values used here.
       r.Seek(fd, -1, kSEEK_END);
       r.Read(fd, 100);
       r.Seek(fd, -10, kSEEK_CUR);
       r.Seek(fd, 0, 7);
       // Moving alone must not lengthen the file: after the read at 100 the length is asked again.
       r.Seek(fd, 100, kSEEK_SET);
       r.Read(fd, 5);
       r.Length(fd);
       r.Close(fd);
       fd = r.Open("SRV/SYS:P.DAT", kO_RDWR | kO_APPEND | kO_BINARY);
       // In append mode this position does not decide where the write goes: "end" lands after the
       // six bytes, for nine in all. The seek by 0 that follows the write reads out where the
       // handle stands.
       r.Seek(fd, 0, kSEEK_SET);
       r.Write(fd, "end");
       r.Seek(fd, 0, kSEEK_CUR);
       r.Seek(fd, 0, kSEEK_SET);
       r.Read(fd, 100);
       r.Close(fd);
       // Reading through a write-only handle is tried first. If it leaves the position alone, Z
       // goes over the first byte of the gap.
       fd = r.Open("SRV/SYS:P.DAT", kO_WRONLY | kO_BINARY);
       r.Read(fd, 1);
       r.Write(fd, "Z");
       r.Close(fd);
       fd = r.Open("SRV/SYS:P.DAT", kRead);
       r.Read(fd, 100);
       r.Write(fd, "no");
       r.Close(fd);
       // No file was opened under 99 in this case, so these four calls compare the answers for an
       // unknown handle.
       r.Read(99, 1);
       r.Write(99, "x");
       r.Seek(99, 0, kSEEK_SET);
       r.Length(99);
     }},
    {"path forms, names without case, roots and what lies above them",
     [](const Side& s, std::ostream& out) {
       Recorder r(s, out);
       s.folder("Dir/Sub");
       s.put("Dir/Sub/File.Txt", "deep");
       // Three files whose names differ only in case, with contents that say which one an open
       // picked. FILE.TXT, file.txt and FiLe.TxT have an exact match; File.TXT and fILE.txt have
       // none and show the rule for choosing. The temporary folder must be on a file system that
       // keeps case apart.
       s.put("Dir/FILE.TXT", "upper");
       s.put("Dir/file.txt", "lower");
       s.put("Dir/FiLe.TxT", "mixed");
       for (const char* path : {"SRV/SYS:DIR/SUB/FILE.TXT",
                                "\\\\srv\\sys\\dir\\sub\\file.txt",
                                "SYS:/Dir/Sub/File.Txt",
                                "sys:dir\\SUB\\..\\sub\\.\\FILE.TXT",
                                "SRV/SYS:DIR/file.txt",
                                "SRV/SYS:DIR/File.TXT",
                                "SRV/SYS:DIR/FiLe.TxT",
                                "SRV/SYS:DIR/fILE.txt",
                                "SRV/SYS:DIR/FILE.TX",
                                "SRV/SYS:DIR/FILE.TXTX",
                                "SRV/SYS:DIR/../../X",
                                "SRV/SYS:NONE/../DIR/FILE.TXT",
                                "SRV/DATA:X.TXT",
                                "OTHER/SYS:X",
                                "SRV/NOVOL:X",
                                "\\\\SRV",
                                "\\SYS\\X",
                                "SRV/SYS:..",
                                "SRV/.:X",
                                "SRV/SYS:DIR/FILE.TXT/MORE"}) {
         int fd = r.Open(path, kRead);
         if (fd >= 0) {
           r.Read(fd, 20);
           r.Close(fd);
         }
       }
     }},
    {"the same paths asked again after each change of the tree",
     [](const Side& s, std::ostream& out) {
       Recorder r(s, out);
       // Each path is asked before and after every change; the answers must follow the tree.
       const std::vector<std::string> paths = {
           "SRV/SYS:A.TXT",     "SRV/SYS:a.txt",     "\\\\SRV\\SYS\\DIR\\B.TXT",
           "SRV/SYS:dir/b.txt", "SYS:DIR/NEW/C.TXT", "SRV/SYS:Dir/../A.TXT",
           "SRV/SYS:F"};
       // Asks through open, attributes and host path, as each of them has to find the file.
       // Handles are closed before it returns, so that no sharing mode or open file stands in the
       // way of the next change.
       auto ask = [&](const char* after) {
         out << "-- " << after << "\n";
         for (const std::string& path : paths) {
           int fd = r.Open(path, kRead);
           if (fd >= 0) {
             r.Read(fd, 20);
             r.Close(fd);
           }
           r.GetAttributes(path);
           r.HostPath(path, s.root);
         }
       };
       ask("nothing made");
       // With this one file there, both A.TXT and a.txt must lead to it.
       s.put("a.txt", "lower");
       ask("a.txt put");
       s.put("A.TXT", "upper");  // the exact spelling is taken from now on
       ask("A.TXT put");
       r.MakeDir("SRV/SYS:DIR");
       ask("DIR made");
       // Created in lower case below DIR, while the list asks for it as DIR\B.TXT and dir/b.txt.
       int fd = r.Open("SRV/SYS:DIR/b.txt", kCreate);
       r.Write(fd, "made");
       r.Close(fd);
       ask("DIR/b.txt created");
       s.folder("DIR/NEW");
       s.put("DIR/NEW/C.TXT", "deep");
       ask("DIR/NEW/C.TXT put");
       // Takes away one of the two spellings. Both A.TXT and a.txt must now lead to the file that
       // is left, with "upper" in it, and not to a remembered path.
       r.Remove("SRV/SYS:a.txt");
       ask("a.txt removed");
       s.put("F", "a file");
       ask("F put");
       r.Remove("SRV/SYS:F");
       r.MakeDir("SRV/SYS:F");  // a folder where the file was
       ask("F a folder");
       r.SetAttributes("SRV/SYS:DIR/b.txt", kAttrReadOnly | kAttrArchive);
       ask("DIR/b.txt read-only");
     }},
    {"host paths below the root",
     [](const Side& s, std::ostream& out) {
       Recorder r(s, out);
       s.folder("Dir");
       // A host path can be asked for something that does not exist, such as dir/new.txt; the part
       // that exists takes the spelling on disk, Dir. The path that climbs above the volume has no
       // place below the root.
       for (const char* path : {"SRV/SYS:dir/new.txt", "SRV/SYS:", "SRV/SYS:DIR/../x",
                                "SRV/SYS:NONE/../DIR", "SRV/SYS:../x", "\\\\SRV\\SYS\\Dir\\A\\B"}) {
         r.HostPath(path, s.root);
       }
     }},
    {"find first and next",
     [](const Side& s, std::ostream& out) {
       Recorder r(s, out);
       s.folder("F/SUB");
       s.put("F/B.TXT", "bb");
       s.put("F/a.txt", "a");
       s.put("F/A.TXT", "A!");
       // Nine characters and an extension of four do not fit a name of 8 and 3, so this file tests
       // what a search passes over. So does the pair a.txt and A.TXT, which one name without case
       // would cover.
       s.put("F/long_name.text", "long");
       s.put("F/C.DAT", "cc");
       s.put("F/D", "no extension");
       s.put("F/H.TXT", "hidden");
       s.put("F/Y.SYS", "system");
       r.SetAttributes("SRV/SYS:F/H.TXT", kAttrHidden);
       r.SetAttributes("SRV/SYS:F/Y.SYS", kAttrSystem | kAttrArchive);
       r.SetAttributes("SRV/SYS:F/C.DAT", kAttrReadOnly | kAttrArchive);
       // Entries are compared in the order they are found, not just as a set, so both sides must
       // go through a folder in the same order.
       r.Find("SRV/SYS:F/*.*", 0);
       r.Find("SRV/SYS:F/*.*", kAttrSystem | kAttrDirectory);
       r.Find("SRV/SYS:F/*", 0);
       r.Find("SRV/SYS:F/?.TXT", 0);
       r.Find("SRV/SYS:F/*.T?T", 0x35);
       r.Find("SRV/SYS:F/NONE.*", 0);
       // The pattern ends with the folder and has no name to match; the next one names a folder
       // that does not exist.
       r.Find("SRV/SYS:F/", 0);
       r.Find("SRV/SYS:NONE/*.*", 0);
       r.Find("SRV/SYS:*.*", kAttrDirectory);
       FindRecord rec;
       // The last search has run to its end, so there is no entry left for this call to give.
       out << "next of nothing -> " << s.fs->FindNext(&rec) << "\n";
     }},
    {"server-side copy and file information",
     [](const Side& s, std::ostream& out) {
       Recorder r(s, out);
       s.put("SRC.DAT", "0123456789");
       s.folder("SUB");
       int src = r.Open("SRV/SYS:SRC.DAT", kRead);
       int dst = r.Open("SRV/SYS:DST.DAT", kO_RDWR | kO_CREAT | kO_BINARY);
       r.Write(dst, "ab");
       // Copies "23456" from offset 2 to offset 1 of "ab", which makes it "a23456". The next copy
       // asks for 5 bytes from offset 8 where 2 are left; with these at offset 6 the file reads
       // "a2345689".
       r.Copy(src, dst, 2, 1, 5);
       r.Copy(src, dst, 8, 6, 5);
       // Starts past the ten bytes of the source. After it come a copy of nothing and one to a
       // handle that is not open.
       r.Copy(src, dst, 20, 0, 1);
       r.Copy(src, dst, 0, 0, 0);
       r.Copy(src, 99, 0, 0, 1);
       // Reads out where the copies left the position of the target, before it is moved to the
       // start.
       r.Seek(dst, 0, kSEEK_CUR);
       r.Seek(dst, 0, kSEEK_SET);
       r.Read(dst, 100);
       r.Close(dst);
       r.Close(src);
       // Scanned after the close, under three forms of the same path, which must give the same
       // record.
       r.Scan("SRV/SYS:DST.DAT", 0);
       r.Scan("SYS:dst.dat", 0);
       r.Scan("\\\\SRV\\SYS\\DST.DAT", 0);
       // Asked without and then with the directory attribute, to compare whether a folder is found
       // in either case.
       r.Scan("SRV/SYS:SUB", 0);
       r.Scan("SRV/SYS:SUB", kAttrDirectory);
       r.Scan("SRV/SYS:NONE", kAttrDirectory);
       r.SetAttributes("SRV/SYS:DST.DAT", kAttrReadOnly | kAttrArchive);
       r.Scan("SRV/SYS:DST.DAT", 0);
     }},
    {"handles run out",
     [](const Side& s, std::ostream& out) {
       Recorder r(s, out);
       s.put("H.DAT", "h");
       std::vector<int> fds;
       int last = 0;
       for (int i = 0; i < kMaxHandles; ++i) {
         // Called directly instead of through the recorder, so the transcript does not fill up
         // with one line for each handle.
         last = s.fs->Open("SRV/SYS:H.DAT", kRead, kSH_DENYNO, 0);
         if (last < 0) break;
         fds.push_back(last);
       }
       // Writes the handle's number as well, so both sides must start counting at the same place.
       // front() and fds[7] below need at least eight opens to have succeeded.
       out << "opened " << fds.size() << ", first " << fds.front() << "\n";
       r.Open("SRV/SYS:H.DAT", kRead);
       // Frees one place in the middle of the full table; the open after it needs that place.
       r.Close(fds[7]);
       r.Open("SRV/SYS:H.DAT", kRead);
       // If the last open was given the number of fds[7], this loop closes it as well.
       for (int fd : fds) s.fs->Close(fd);
     }},
};

std::string Transcript(const Side& side, const Case& run) {
  std::ostringstream out;
  run(side, out);
  return out.str();
}

// Builds both sides anew for each case from one configuration, which differs only in the folder
// that stands for SRV. The host side works in a temporary folder of its own, the memory side below
// /srv.
class MemoryPlatformTest : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zvmig-memfs-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs the string's own writable buffer.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    // Without symbolic links, because HostPath compares the start of a path with the root as text.
    root_ = fs::canonical(tmpl).string();
    fs::create_directories(root_ + "/SRV/SYS");
    fs::create_directories(root_ + "/SRV/DATA");

    WorkstationConfig host;
    host.loaded = true;
    host.defaultServer = "SRV";
    host.servers = {{"SRV", root_ + "/SRV"}};
    hostFs_ = MakeHostFileSystem(host);
    hostNetWare_ = MakeNetWare(host, hostFs_.get());
    hostSide_.fs = hostFs_.get();
    hostSide_.netware = hostNetWare_.get();
    const std::string sys = root_ + "/SRV/SYS/";
    hostSide_.put = [sys](const std::string& rel, const std::string& bytes) {
      // The temporary stream is closed at the end of the statement, so the file is complete before
      // the case makes its next call.
      std::ofstream(sys + rel, std::ios::binary) << bytes;
    };
    hostSide_.folder = [sys](const std::string& rel) { fs::create_directories(sys + rel); };
    hostSide_.root = root_ + "/SRV/SYS";

    WorkstationConfig memory = host;
    memory.servers = {{"SRV", "/srv"}};
    memFs_ = std::make_unique<testing::MemoryFileSystem>(memory, "/cwd");
    memFs_->MakeDirs("/srv/SYS");
    memFs_->MakeDirs("/srv/DATA");
    memNetWare_ = std::make_unique<testing::MemoryNetWare>(memory, memFs_.get());
    memSide_.fs = memFs_.get();
    memSide_.netware = memNetWare_.get();
    testing::MemoryFileSystem* mem = memFs_.get();
    // Captures the plain pointer, which stays valid because memFs_ lives until the fixture is
    // destroyed.
    memSide_.put = [mem](const std::string& rel, const std::string& bytes) {
      mem->WriteFile("/srv/SYS/" + rel, bytes);
    };
    memSide_.folder = [mem](const std::string& rel) { mem->MakeDirs("/srv/SYS/" + rel); };
    memSide_.root = "/srv/SYS";
  }
  void TearDown() override {
    // The services were given a pointer to the file system, so they go first.
    hostNetWare_.reset();
    hostFs_.reset();
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      // Cases leave read-only files and folders behind, which could keep remove_all from emptying
      // them. A folder gets its rights back before the iterator steps into it. Errors go to ec, so
      // clearing up does not throw.
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root_, ec);
  }

  std::string root_;
  std::unique_ptr<FileSystem> hostFs_;
  std::unique_ptr<NetWare> hostNetWare_;
  // Declared before the services that point to it, so it is destroyed after them.
  std::unique_ptr<testing::MemoryFileSystem> memFs_;
  std::unique_ptr<testing::MemoryNetWare> memNetWare_;
  Side hostSide_, memSide_;
};

TEST_P(MemoryPlatformTest, AnswersAsTheHostDoes) {
  const NamedCase& c = kCases[GetParam()];
  SCOPED_TRACE(c.name);
  std::string onHost = Transcript(hostSide_, c.run);
  std::string inMemory = Transcript(memSide_, c.run);
  // The whole transcripts are compared as text; a failure shows the first line where the memory
  // side leaves the host.
  EXPECT_EQ(inMemory, onHost);
}

// The range is counted from the array, so indexes run from 0 to one less than the number of cases.
INSTANTIATE_TEST_SUITE_P(Cases, MemoryPlatformTest,
                         ::testing::Range<size_t>(0, sizeof kCases / sizeof kCases[0]));

// Every file and folder of a tree with what a run can change in it: bytes, creation date,
// attributes and write time.
std::string Dump(testing::MemoryFileSystem& fs) {
  std::ostringstream out;
  // A copy, since the slash at the end of a folder's name is cut off below.
  for (std::string host : fs.List("/")) {
    out << host;
    std::string text;
    if (fs.ReadFile(host, &text)) out << " [" << text << "]";
    if (fs.CreationDateText(host, &text)) out << " created " << text;
    const std::string volume = "/srv/SYS/";
    if (host.back() == '/') host.pop_back();
    testing::MemoryFileSystem::Facts facts;
    // Stat takes a server path, so /srv/SYS/DIR/ is turned into SRV/SYS:DIR. Entries outside the
    // volume, and the volume's own folder once its slash is cut off, do not match the prefix and
    // are listed without attributes and time.
    if (host.compare(0, volume.size(), volume) == 0 &&
        fs.Stat(("SRV/SYS:" + host.substr(volume.size())).c_str(), false, 0, &facts)) {
      out << " attrib " << facts.attrib << " time " << facts.writeTime;
    }
    out << "\n";
  }
  return out.str();
}

// A workstation with one server, SRV, whose volumes are the folders of /srv.
WorkstationConfig ServerSrvAtSrv() {
  WorkstationConfig cfg;
  cfg.loaded = true;
  cfg.defaultServer = "SRV";
  cfg.servers = {{"SRV", "/srv"}};
  return cfg;
}

// A run changes the starting tree every way the calls allow and leaves handles and a search
// open; set back, the tree is the starting tree again and nothing of the run is left, twice
// in a row.
TEST(MemoryStartTest, ARunsChangesDoNotReachTheNextRun) {
  testing::MemoryFileSystem fs(ServerSrvAtSrv(), "/cwd");
  ASSERT_TRUE(fs.MakeDirs("/srv/SYS/DIR/SUB"));
  fs.WriteFile("/srv/SYS/KEEP.TXT", "kept");
  fs.WriteFile("/srv/SYS/GONE.TXT", "removed by the run");
  fs.WriteFile("/srv/SYS/DIR/LOG.TXT", "line\r\n");
  fs.WriteFile("/srv/SYS/DIR/SUB/RO.TXT", "read-only");
  fs.SetHostAttributes("/srv/SYS/DIR/SUB/RO.TXT", kAttrReadOnly);
  fs.SetCreationDateText("/srv/SYS/KEEP.TXT", "2001-02-03");
  // Has to come after the whole tree is set up, dates and attributes included: RestoreStart goes
  // back to what is there at this call.
  fs.KeepAsStart();
  const std::string start = Dump(fs);

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const int keep = fs.Open("SRV/SYS:KEEP.TXT", kReadWrite, kSH_DENYRW, kS_IWRITE);
    // In the second run this also shows that the handles the first run left open no longer take up
    // numbers.
    ASSERT_EQ(keep, kFirstHandle);
    // Eighteen bytes over the four of "kept", so going back must restore the length as well as the
    // contents.
    EXPECT_EQ(fs.Write(keep, "changed and longer", 18), 18);
    const int made = fs.Open("SRV/SYS:DIR/NEW.TXT", kCreate, kSH_DENYNO, kS_IWRITE);
    ASSERT_GE(made, 0);
    EXPECT_EQ(fs.Write(made, "new", 3), 3);
    const int log =
        fs.Open("SRV/SYS:DIR/LOG.TXT", kO_WRONLY | kO_APPEND | kO_TEXT, kSH_DENYNO, kS_IWRITE);
    // The count is that of the characters given, 5, although the LF is stored as two bytes.
    EXPECT_EQ(fs.Write(log, "more\n", 5), 5);
    EXPECT_EQ(fs.Close(log), 0);
    EXPECT_EQ(fs.Remove("SRV/SYS:GONE.TXT"), 0);
    EXPECT_EQ(fs.MakeDir("SRV/SYS:GONE.TXT"), 0);  // a folder where the file was
    EXPECT_EQ(fs.MakeDir("SRV/SYS:DIR/SUB/DEEP"), 0);
    fs.WriteFile("/srv/SYS/DIR/SUB/DEEP/X.TXT", "x");
    fs.WriteFile("/srv/SYS/keep.txt", "another spelling");
    // Clears the attribute first, so that the truncating open after it is let in. That handle
    // stays open and the file stays empty.
    EXPECT_EQ(fs.SetAttributes("SRV/SYS:DIR/SUB/RO.TXT", 0), 0);
    const int truncated = fs.Open("SRV/SYS:DIR/SUB/RO.TXT", kCreate, kSH_DENYNO, kS_IWRITE);
    EXPECT_GE(truncated, 0);
    EXPECT_EQ(fs.SetAttributes("SRV/SYS:DIR", kAttrHidden), 0);
    fs.SetCreationDateText("/srv/SYS/KEEP.TXT", "");
    fs.SetCreationDateText("/srv/SYS/DIR/LOG.TXT", "2020-01-01");
    FindRecord rec;
    EXPECT_EQ(fs.FindFirst("SRV/SYS:*.*", kAttrDirectory, &rec), 0);
    // Paths the run mapped last, whose nodes going back removes or replaces.
    unsigned attrib = 0;
    EXPECT_EQ(fs.GetAttributes("SRV/SYS:GONE.TXT", &attrib), 0);
    EXPECT_EQ(attrib, kAttrDirectory);
    EXPECT_EQ(fs.Access("SRV/SYS:DIR/NEW.TXT", 0), 0);
    EXPECT_EQ(fs.Access("SRV/SYS:DIR/SUB/DEEP", 0), 0);
    // Makes sure the run really changed something; otherwise the comparison after RestoreStart
    // would prove nothing.
    ASSERT_NE(Dump(fs), start);

    fs.RestoreStart();
    EXPECT_EQ(Dump(fs), start);
    EXPECT_EQ(fs.GetAttributes("SRV/SYS:GONE.TXT", &attrib), 0);
    EXPECT_EQ(attrib, 0u);
    EXPECT_EQ(fs.Access("SRV/SYS:DIR/NEW.TXT", 0), -1);
    EXPECT_EQ(fs.LastError(), kENOENT);
    EXPECT_EQ(fs.Access("SRV/SYS:DIR/SUB/DEEP", 0), -1);
    const int gone = fs.Open("SRV/SYS:GONE.TXT", kRead, kSH_DENYNO, 0);
    ASSERT_GE(gone, 0);
    char bytes[32] = {};
    // The length of "removed by the run". The buffer starts as zeros and is larger than that, so
    // the text compared next is terminated.
    EXPECT_EQ(fs.Read(gone, bytes, sizeof bytes), 18);
    EXPECT_STREQ(bytes, "removed by the run");
    EXPECT_EQ(fs.Close(gone), 0);
    EXPECT_NE(fs.FindNext(&rec), 0);  // the run's search is gone
    // So are its handles: none is open, none denies anything.
    EXPECT_EQ(fs.Close(made), -1);
    EXPECT_EQ(fs.LastError(), kEBADF);
    // The run had this file open with all sharing denied and did not close it, so the open
    // succeeds only if that denial is gone too. It must be closed again, because the next run
    // expects the first handle for itself.
    const int again = fs.Open("SRV/SYS:KEEP.TXT", kReadWrite, kSH_DENYRW, kS_IWRITE);
    EXPECT_EQ(again, kFirstHandle);
    EXPECT_EQ(fs.Close(again), 0);
  }
}

// What a run wrote is gone in the next run, though the next run's files grow in the room the
// run's files left: each holds exactly what was written to it, by text appends, binary writes
// past the end and writes over the middle.
TEST(MemoryStartTest, FilesOfTheNextRunHoldOnlyWhatItWrote) {
  testing::MemoryFileSystem fs(ServerSrvAtSrv(), "/cwd");
  ASSERT_TRUE(fs.MakeDirs("/srv/SYS"));
  // The start holds the empty volume alone, so whatever a run creates has to disappear.
  fs.KeepAsStart();
  auto readBack = [&](const char* host) {
    std::string bytes;
    EXPECT_TRUE(fs.ReadFile(host, &bytes)) << host;
    return bytes;
  };
  const int kAppend = kO_WRONLY | kO_CREAT | kO_APPEND | kO_TEXT;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    // The log grows by many small appends, the first run's the most.
    auto writeLog = [&] {
      // The first run's log comes to 66894 bytes: 4 for the head and 66890 for 4000 lines of 14 to
      // 17 bytes. The later logs are far shorter and would show old text if it were still in their
      // room. An ASSERT in this lambda leaves the lambda, not the test.
      const int lines = run == 0 ? 4000 : 50;
      int log = fs.Open("SRV/SYS:LOG.TXT", kAppend, kSH_DENYNO, kS_IWRITE);
      ASSERT_GE(log, 0);
      // A head short enough to stay within the string's own room, then the lines.
      ASSERT_EQ(fs.Write(log, "hd\n", 3), 3);
      std::string expected = "hd\r\n";
      for (int i = 0; i < lines; ++i) {
        const std::string line = "run " + std::to_string(run) + " line " + std::to_string(i) + "\n";
        ASSERT_EQ(fs.Write(log, line.data(), static_cast<uint32_t>(line.size())),
                  static_cast<int>(line.size()));
        // The line without its LF, followed by the CR LF that text mode stores.
        expected += line.substr(0, line.size() - 1) + "\r\n";
      }
      EXPECT_EQ(fs.Close(log), 0);
      EXPECT_EQ(readBack("/srv/SYS/LOG.TXT"), expected);
    };
    // Another file, written past its end and over its middle.
    auto writeData = [&] {
      int data = fs.Open("SRV/SYS:DATA.BIN", kO_RDWR | kO_CREAT | kO_BINARY, kSH_DENYNO, kS_IWRITE);
      ASSERT_GE(data, 0);
      // 3000 fits well within the room a 66894-byte log may have left, while 200000 in the last
      // run goes far beyond it, so both ways of growing are tried.
      const size_t far = run == 2 ? 200000 : 3000;
      ASSERT_EQ(fs.Seek(data, 10, kSEEK_SET), 10);
      ASSERT_EQ(fs.Write(data, "mid", 3), 3);
      ASSERT_EQ(fs.Seek(data, static_cast<int64_t>(far), kSEEK_SET), static_cast<int64_t>(far));
      ASSERT_EQ(fs.Write(data, "end", 3), 3);
      ASSERT_EQ(fs.Seek(data, 11, kSEEK_SET), 11);
      ASSERT_EQ(fs.Write(data, "I", 1), 1);
      EXPECT_EQ(fs.Close(data), 0);
      // Starts from zeros, so the expected file demands zeros at 0 to 9 and from 13 up to far.
      // Bytes left from an earlier run's file would show there.
      std::string bin(far + 3, '\0');
      bin.replace(far, 3, "end");
      bin.replace(10, 3, "mId");
      EXPECT_EQ(readBack("/srv/SYS/DATA.BIN"), bin);
    };
    // Each of them is the first to grow in some run.
    if (run % 2 == 0) {
      writeLog();
      writeData();
    } else {
      writeData();
      writeLog();
    }

    fs.RestoreStart();
    EXPECT_FALSE(fs.Exists("/srv/SYS/LOG.TXT"));
    EXPECT_FALSE(fs.Exists("/srv/SYS/DATA.BIN"));
  }
}

// A path refused for its volume is taken once the volume is made, and a path into a folder
// that is made, emptied and made again follows each change; so do paths through the drive
// and the working folder.
TEST(MemoryMapTest, PathsFollowTheFoldersTheyPassThrough) {
  WorkstationConfig cfg = ServerSrvAtSrv();
  // Gives the third path, on drive C, a folder outside the server's tree. REL/Y.TXT has neither
  // drive nor volume and goes through the working folder, /cwd.
  cfg.drives = {{'C', "/c"}};
  testing::MemoryFileSystem fs(cfg, "/cwd");
  ASSERT_TRUE(fs.MakeDirs("/srv/SYS"));
  ASSERT_TRUE(fs.MakeDirs("/c"));
  ASSERT_TRUE(fs.MakeDirs("/cwd"));
  struct Step {
    const char* what;
    std::function<void()> change;
    // 0 where the path is found and -1 where it is not.
    std::vector<int> answers;  // Access(path, 0) of each path below, in order
  };
  const std::vector<std::string> paths = {"SRV/VOL2:A.TXT", "VOL2:sub/b.txt", "C:\\W\\X.INI",
                                          "REL/Y.TXT", "\\\\SRV\\VOL2\\SUB"};
  // The steps build on each other, so a row gives the answers after all changes up to it. Once
  // B.TXT is removed, for example, VOL2:sub/b.txt goes back to -1 while the folder SUB stays at 0.
  // A step put in between changes the rows that follow.
  const std::vector<Step> steps = {
      {"nothing made", [] {}, {-1, -1, -1, -1, -1}},
      {"VOL2 made", [&] { fs.MakeDirs("/srv/VOL2"); }, {-1, -1, -1, -1, -1}},
      {"A.TXT put", [&] { fs.WriteFile("/srv/VOL2/A.TXT", "a"); }, {0, -1, -1, -1, -1}},
      {"SUB/B.TXT put", [&] { fs.WriteFile("/srv/VOL2/SUB/B.TXT", "b"); }, {0, 0, -1, -1, 0}},
      {"B.TXT removed", [&] { EXPECT_EQ(fs.Remove("VOL2:SUB/B.TXT"), 0); }, {0, -1, -1, -1, 0}},
      {"b.txt made",
       [&] { fs.Close(fs.Open("SRV/VOL2:SUB/b.txt", kO_WRONLY | kO_CREAT, 0, kS_IWRITE)); },
       {0, 0, -1, -1, 0}},
      {"W/X.INI put", [&] { fs.WriteFile("/c/W/X.INI", "x"); }, {0, 0, 0, -1, 0}},
      {"REL made", [&] { EXPECT_EQ(fs.MakeDir("REL"), 0); }, {0, 0, 0, -1, 0}},
      {"REL/Y.TXT put", [&] { fs.WriteFile("/cwd/REL/Y.TXT", "y"); }, {0, 0, 0, 0, 0}},
      {"A.TXT removed", [&] { EXPECT_EQ(fs.Remove("\\\\SRV\\VOL2\\A.TXT"), 0); }, {-1, 0, 0, 0, 0}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    // Asked twice: the second answer comes from what the first one mapped.
    for (int twice = 0; twice < 2; ++twice) {
      for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(fs.Access(paths[i].c_str(), 0), step.answers[i]) << paths[i];
      }
    }
  }
}

}  // namespace
}  // namespace zvmig
