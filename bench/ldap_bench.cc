// How long the directory database conversion takes when its lookups go to a directory server
// on the loopback, compared with the same conversion answered by directory.ini. A .EMA of N
// entries (version 2: bindery login names) is converted, each user looked up by name in the
// bindery and then for a mail directory in the new tree. Each run is a fresh load of the
// library, so the server's answers are not carried from one run to the next.
//
//   ldap_bench [--entries N] [--reps R]
//
// Needs slapd and ldap-utils (it starts a server of its own, as the tests do). Prints the best
// wall-clock time of R runs for each, their ratio, and the searches sent to the server per
// conversion.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/coding.h"
#include "faxdb/fax_db_format.h"
#include "lib/library_startup.h"
#include "platform/ldap_directory.h"
#include "platform/platform.h"
#include "tests/support/slapd_server.h"
#include "zvmig/zvmig.h"

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string Word(uint16_t v) {
  std::string s(2, '\0');
  zvmig::EncodeFixed16(s.data(), v);
  return s;
}

char Hex(uint32_t v, int shift) {
  return "0123456789ABCDEF"[(v >> shift) & 0xF];
}
std::string Hex8(uint32_t v) {
  std::string s;
  for (int shift = 28; shift >= 0; shift -= 4) s += Hex(v, shift);
  return s;
}

// The i-th of the shortest distinct names (1 to 3 characters of 50, none that a filter or the
// directory file would treat specially): a source .EMA holds at most 32,766 bytes, so 5,000
// entries must make do with about 6.5 bytes each.
std::string ShortName(int i) {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-_!#$%&@^~+.:?";
  constexpr int kN = sizeof kAlphabet - 1;
  std::string name;
  int width = 1, first = 0, count = kN;
  while (i >= first + count) {
    first += count;
    count *= kN;
    ++width;
  }
  int n = i - first;
  for (int k = 0; k < width; ++k) {
    name.insert(name.begin(), kAlphabet[n % kN]);
    n /= kN;
  }
  return name;
}

struct Result {
  double seconds = 0;
  size_t searches = 0;
  std::string output;
};

Result Run(const fs::path& config, const std::vector<uint8_t>& rec, int reps) {
  Result best;
  for (int r = 0; r < reps; ++r) {
    setenv("ZVMIG_CONFIG", config.c_str(), 1);
    zvmig::StartLibrary(1);
    auto start = std::chrono::steady_clock::now();
    int16_t status = ::ZVCONVERTFAXDB("SRV/SYS:DB/USERS.EMA", "SRV/SYS:NEW/USERS.EMA", 1,
                                      0xFFFFFFFF, rec.data());
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != 0) {
      std::cerr << "conversion failed: status " << status << "\n";
      std::exit(1);
    }
    auto* ldap = dynamic_cast<zvmig::LdapDirectoryServices*>(zvmig::Sys().directory.get());
    if (r == 0 || s < best.seconds) best.seconds = s;
    best.searches = ldap != nullptr ? ldap->server().searches() : 0;
    std::ifstream in(fs::path(config).parent_path() / "srv/SYS/NEW/USERS.EMA", std::ios::binary);
    best.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int entries = 5000;
  int reps = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--entries") == 0) entries = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--reps") == 0) reps = std::atoi(argv[i + 1]);
  }
  std::string tmpl = (fs::temp_directory_path() / "zvmig-ldap-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) return 1;
  const fs::path root = tmpl;

  // The same users three ways: the .EMA's lines, directory.ini, and the server's tree.
  std::string ema, ini = "[bindery.SRV]\nZENTRIVO = 0x00010000\n", maildirs;
  std::string ldif =
      "dn: o=ACME\nobjectClass: organization\no: ACME\n\n"
      "dn: o=NEW\nobjectClass: organization\no: NEW\n\n"
      "dn: o=BINDERY\nobjectClass: organization\no: BINDERY\n\n"
      "dn: ou=SRV,o=BINDERY\nobjectClass: organizationalUnit\nou: SRV\n\n"
      "dn: uid=ZENTRIVO,ou=SRV,o=BINDERY\nobjectClass: account\nobjectClass: posixAccount\n"
      "uid: ZENTRIVO\ncn: ZENTRIVO\nuidNumber: 65536\ngidNumber: 100\nhomeDirectory: /h\n\n"
      "dn: cn=FAX,o=NEW\nobjectClass: inetOrgPerson\ncn: FAX\nsn: F\n"
      "employeeNumber: 11534337\ndepartmentNumber: 127002\n\n";
  maildirs = "maildir.00B00001 = 0x0001F01A\n";
  for (int i = 0; i < entries; ++i) {
    const std::string name = ShortName(i);
    const uint32_t object = 0x00020000u + static_cast<uint32_t>(i);
    const uint32_t mail = 0x00C00000u + static_cast<uint32_t>(i);
    ema += " " + name + ",,\n";
    ini += name + " = 0x" + Hex8(object) + "\n";
    maildirs += "maildir." + Hex8(object) + " = 0x" + Hex8(mail) + "\n";
    ldif += "dn: uid=" + zvmig::EscapeDnValue(name) +
            ",ou=SRV,o=BINDERY\nobjectClass: account\nobjectClass: "
            "posixAccount\nuid: " +
            name + "\ncn: " + name + "\nuidNumber: " + std::to_string(object) +
            "\ngidNumber: 100\nhomeDirectory: /h\n\n";
    ldif += "dn: cn=" + zvmig::EscapeDnValue(name) +
            ",o=NEW\nobjectClass: inetOrgPerson\ncn: " + name +
            "\nsn: U\n"
            "employeeNumber: " +
            std::to_string(object) + "\ndepartmentNumber: " + std::to_string(mail) + "\n\n";
  }
  ini += "[nds.00000022]\n" + maildirs;

  zvmig::testing::SlapdServer server;
  std::string why;
  if (!server.Start(ldif, &why)) {
    std::cerr << "cannot start slapd: " << why << "\n";
    fs::remove_all(root);
    return 1;
  }

  const std::string header = Word(zvmig::faxdb::kSignature) + Word(2) +
                             Word(static_cast<uint16_t>(entries)) + std::string(10, '\0');
  const std::string base =
      "[workstation]\nwindows_dir = C:\\WINDOWS\n[drives]\nC = c\n[servers]\nSRV = srv\n"
      "[directory]\nfile = directory.ini\n";
  for (const char* mode : {"file", "ldap"}) {
    fs::path dir = root / mode;
    fs::create_directories(dir / "c/WINDOWS");
    fs::create_directories(dir / "srv/SYS/NEW");
    WriteFile(dir / "srv/SYS/DB/USERS.EMA", header + ema);
    WriteFile(dir / "directory.ini", ini);
    std::string cfg = base;
    if (std::strcmp(mode, "ldap") == 0) {
      WriteFile(dir / "ldap.secret", std::string(zvmig::testing::kBindPassword) + "\n");
      fs::permissions(dir / "ldap.secret", fs::perms::owner_read | fs::perms::owner_write);
      cfg += "ldap = " + server.Uri() + "\nbind_dn = " + zvmig::testing::kBindDn +
             "\npassword_file = ldap.secret" +
             "\n[ldap.nds.22]\nbase = o=NEW\nuser_filter = (&(objectClass=inetOrgPerson)(cn=%s))\n"
             "object_id = employeeNumber\nmail_dir = departmentNumber\n"
             "[ldap.bindery.SRV]\nbase = ou=SRV,o=BINDERY\n"
             "user_filter = (&(objectClass=posixAccount)(uid=%s))\nobject_id = uidNumber\n";
    }
    WriteFile(dir / "workstation.ini", cfg);
  }
  // Fax server account: FAXSRV in no old tree, object 0x00B00001 in the new tree 0x22.
  std::vector<uint8_t> rec(ZVMIG_REC_SIZE, 0);
  zvmig::EncodeFixed32(rec.data() + ZVMIG_REC_FAXID_OFFSET, 0x00B00001);
  zvmig::EncodeFixed32(rec.data() + ZVMIG_REC_NNDSID_OFFSET, 0x22);
  std::string("FAXSRV").copy(reinterpret_cast<char*>(rec.data() + ZVMIG_REC_FAXNAME_OFFSET), 511);

  Result file = Run(root / "file" / "workstation.ini", rec, reps);
  Result ldap = Run(root / "ldap" / "workstation.ini", rec, reps);
  std::printf("entries: %d, best of %d\n", entries, reps);
  std::printf("directory.ini: %.3f s\n", file.seconds);
  std::printf("ldap (loopback): %.3f s, %zu searches per conversion\n", ldap.seconds,
              ldap.searches);
  std::printf("ratio ldap / directory.ini: %.2f\n", ldap.seconds / file.seconds);
  const bool same = file.output == ldap.output && !file.output.empty();
  std::printf("outputs identical: %s (%zu bytes)\n", same ? "yes" : "NO", file.output.size());
  server.Stop();
  fs::remove_all(root);
  return same ? 0 : 1;
}
