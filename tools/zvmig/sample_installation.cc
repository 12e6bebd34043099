/*
 * Writes a complete small installation to disk, with host folders, configuration files, per-user
 * fax files, directory databases and a new installation's templates, and then builds the command
 * lines that run the migration over it. WriteSample checks the target folder and user count,
 * creates one Writer rooted there and passes it to the helper functions, which assemble bytes with
 * the format builders and store them by relative path. The helpers share fixed names, numbers and
 * identifiers, so a value changed in one usually has a counterpart in another. The paths the later
 * commands need are collected in SampleResult, which is why SampleCommands has to run after
 * WriteSample has succeeded.
 */
#include "tools/zvmig/sample_installation.h"

#include <sys/xattr.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "docstore/store_layout.h"
#include "tools/zvmig/sample_formats.h"
#include "tools/zvmig/sample_pcx.h"

namespace zvmig::sample {

namespace {

namespace fsys = std::filesystem;

constexpr int kPageDpi = 100;
// Host folders of the sample, relative to its root.
constexpr const char* kSys = "servers/SRV/SYS";
// These two are host folders for the Writer. The generated commands and stored paths name the same
// places through kOldHome and kTmp, so a change to the folders here has to be matched there, or
// the commands will not find the databases and the driver map.
constexpr const char* kOld = "servers/SRV/SYS/OLD";
constexpr const char* kNew = "servers/SRV/SYS/NEW";
// The attributes the platform keeps in extended attributes.
constexpr const char* kCreationDateAttr = "user.netware.creation_date";
constexpr const char* kDosAttr = "user.DOSATTRIB";
// The value is text: Attr stores these four characters without a terminating zero.
constexpr const char* kArchiveAttr = "0x20";
// Handles the old installation already used in the new installation's allocation file.
constexpr int kFirstUsedHandle = 8;
// Counted from the first handle 8, this marks handles 8 to 15.
constexpr int kUsedHandles = 8;

// Everything the writer needs to know about one user: the files depend on the role (the three
// sample users each stand for a part of the file mix) and on the number, which keeps old
// event numbers and mail directories apart between users.
enum class Role { kAdmin, kLists, kFiles };

struct User {
  std::string name;
  Role role;
  // Also feeds the page seeds. Positions 0 to 2 are the fixed users, so the first generated user
  // has number 3.
  int number;  // 0-based position among the users
};

// Resolves relative paths under one root and performs the disk writes of the sample. Failing files
// and folders throw, which ends the whole run in WriteSample's catch block; failing attributes do
// not, since the rest of the sample is still usable without them.
class Writer {
 public:
  explicit Writer(std::string root) : root_(std::move(root)) {}

  // Creates missing parent folders, so callers need no Dir call before writing into a subfolder.
  // The path must be relative: joining an absolute one would discard the root. A failed open
  // leaves the stream in a failed state, so the one check after the write covers it too.
  void Put(const std::string& rel, const std::string& bytes) {
    fsys::path p = fsys::path(root_) / rel;
    fsys::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
  }
  void Dir(const std::string& rel) { fsys::create_directories(fsys::path(root_) / rel); }
  // The file must already exist, so Put comes before Attr for the same path. Just the first
  // failure is recorded, because a file system without extended attributes would otherwise add the
  // same note for each list file.
  void Attr(const std::string& rel, const char* name, const std::string& value) {
    std::string p = (fsys::path(root_) / rel).string();
    if (setxattr(p.c_str(), name, value.data(), value.size(), 0) != 0 && !attrWarned_) {
      attrWarned_ = true;
      notes.push_back(std::string("the file system refuses extended attributes (") +
                      std::strerror(errno) +
                      "): the list files carry no old event numbers and no DOS attributes");
    }
  }
  // Read by WriteSample once all helpers have run, and copied into the result.
  std::vector<std::string> notes;

 private:
  std::string root_;
  bool attrWarned_ = false;
};

// Ends the last line with a line break as well, and turns an empty string into a blank line, which
// the INI writers use to separate sections.
std::string Crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

std::string Page(const std::string& title, int page, int pages, unsigned seed) {
  return EncodePcx(FaxPage(title, page, pages, seed), kPageDpi);
}

// Encodes each page as a PCX of its own, numbered from 1 and carrying the total, then packs them
// into one multi-page file. Three pages give 1 of 3, 2 of 3 and 3 of 3.
std::string Dcx(const std::string& title, int pages, unsigned seed) {
  std::vector<std::string> p;
  for (int i = 1; i <= pages; ++i) p.push_back(Page(title, i, pages, seed));
  return EncodeDcx(p);
}

// The old installation's client kept paths with its own drive letter; stored paths into a
// user's directory are found again through their \USER\ part.
std::string Stored(const User& u, const std::string& file) {
  return "F:\\OLD\\USER\\" + u.name + "\\" + file;
}

// Gives each user two adjacent numbers, with which being 0 or 1. User 1 gets 302 and 303, user 3
// gets 306 and 307. With the limit of 20000 users the largest is 300 + 2 * 19999 + 1 = 40299,
// which still fits 16 bits and the five-character LISTNO column. A third list per user would
// collide with the next user's first.
uint16_t OldListNumber(const User& u, int which) {
  return static_cast<uint16_t>(300 + 2 * u.number + which);
}

// Called for users of all three roles. The values mix forward slashes, backslashes, a local drive
// path that lies outside the old home, and settings that are no paths at all, so path rewriting
// meets both the cases it must change and those it must leave.
void WriteClientIni(Writer& w, const std::string& dir, const User& u) {
  std::string home = kOldHome;
  w.Put(dir + "/VODEZ.INI",
        Crlf({"[Paths]", "FaxDir=" + home + "/USER/" + u.name + "/FAX",
              "CoverDir=" + home + "/COVER", "Spool=" + home + "\\USER\\" + u.name + "\\SPOOL",
              "Local=C:\\VODEZ", "", "[Options]", "Retries=3", "Resolution=fine"}));
  w.Put(dir + "/KESTRON.INI", Crlf({"[Kestron]", "Inbox=" + home + "\\USER\\" + u.name + "\\IN",
                                    "Phonebook=" + home + "/USER/" + u.name + "/PHONE.PB",
                                    "Templates=" + home + "/MISC", "Printer=LPT1"}));
}

void WriteAdmin(Writer& w, const std::string& dir, const User& u) {
  // The installation's first user: its mail record also gives the configuration text that
  // the directory conversion puts into the supervisor's entry.
  w.Put(dir + "/WSRM.CFG",
        BuildMailRecord(std::string(kOldHome) + "/USER/" + u.name + "/MAIL", "MAILRULE.DAT",
                        "ADMIN", "SMTP=mail.example.com;POP=pop.example.com;POLL=15"));
  w.Put(dir + "/MAILRULE.DAT", Crlf({"[Rules]", "Forward=ADMIN", "KeepCopy=1"}));
  // Each of the two mail records names its companion rule file without a folder, so the companion
  // is written beside the record under exactly that name.
  w.Put(dir + "/ASRM.CFG", BuildMailRecord("SYS:OLD/USER/TEMPLATE/MAIL", "ASRMRULE.DAT", "TEMPLATE",
                                           "SMTP=mail.example.com;POLL=30"));
  w.Put(dir + "/ASRMRULE.DAT", Crlf({"[Rules]", "KeepCopy=0"}));
  WriteClientIni(w, dir, u);
  w.Put(dir + "/USER.INI", Crlf({"[User]", "Name=Administrator", "Dept=IT"}));
  w.Put(dir + "/README.TXT", "Not a file kind the migration takes.\r\n");
}

// Builds the richest file mix: routing, lists, client tables, and transmit and receive lists with
// their documents. The files refer to one another by name: a fax list entry names a descriptor,
// the descriptor names page files or another descriptor, and the entry's event handle gives the
// name of an event file. Renaming one file means changing its references as well.
void WriteListsUser(Writer& w, const std::string& dir, const User& u) {
  const std::string home = kOldHome;
  const unsigned seed = static_cast<unsigned>(u.number + 1);
  // Routing: a cover page kept in the old installation's COVER folder.
  w.Put(dir + "/ROUTE1.RCF",
        BuildRoutingFile("Route incoming sales faxes to " + u.name, home + "/COVER/COVER1.PCX"));
  // Lists: one with a group file, one without; both with old event numbers.
  w.Put(dir + "/SALES.LCF",
        BuildListFile("Sales contacts", "SALES.GCF", {"+1 555 0101", "+1 555 0102"}));
  w.Put(dir + "/CLIENTS.LCF", BuildListFile("Clients", "", {"+1 555 0201"}));
  w.Put(dir + "/SALES.GCF", BuildGroupFile("Sales", {"Acme Corp", "Globex", "Initech"}));
  // The same numbers go into the LISTNO column of KXSCH.DBF below; that shared value is what links
  // a schedule row to its list file.
  w.Attr(dir + "/SALES.LCF", kCreationDateAttr, std::to_string(OldListNumber(u, 0)));
  w.Attr(dir + "/CLIENTS.LCF", kCreationDateAttr, std::to_string(OldListNumber(u, 1)));
  w.Attr(dir + "/SALES.LCF", kDosAttr, kArchiveAttr);
  w.Attr(dir + "/CLIENTS.LCF", kDosAttr, kArchiveAttr);
  // The number keeps the directories apart: user 1 gets 0043, user 3 gets 0045. Here the path
  // starts with server and volume, while the other roles' records use the old home path or a drive
  // letter.
  w.Put(dir + "/WSRM.CFG",
        BuildMailRecord("SRV/SYS:MAIL/00" + std::to_string(42 + u.number), "", u.name, "POLL=10"));

  // Client tables: an address book with stored paths, and the schedule table whose fourth
  // field holds the old event numbers of the lists.
  std::vector<DbfField> adr = {
      {"NAME", 'C', 24}, {"FAXNUM", 'C', 20}, {"COVER", 'C', 64}, {"NOTES", 'C', 20}};
  // The third record is marked deleted but still holds a path. Deleted dBASE records stay in the
  // file, so a reader has to look at the mark and cannot rely on the record being gone.
  w.Put(dir + "/KXADR.DBF",
        BuildDbf(
            adr,
            {{false, {"Acme Corp", "+1 555 0101", home + "/COVER/COVER1.PCX", "key"}},
             {false, {"Globex", "+1 555 0142", home + "/USER/" + u.name + "/SIG.PCX", ""}},
             {true, {"Gone Ltd", "+1 555 0000", home + "/USER/" + u.name + "/X.PCX", "deleted"}}}));
  // Same fields as the empty KXSCH.DBF in WriteNewInstallation; keep the two lists alike so that
  // rows from here fit the columns there.
  std::vector<DbfField> sch = {{"SCHNAME", 'C', 20},
                               {"SCHDATE", 'C', 8},
                               {"SCHTIME", 'C', 6},
                               {"LISTNO", 'N', 5},
                               {"DOCPATH", 'C', 60}};
  // For user 1 the first two rows hold 302 and 303, the numbers of SALES.LCF and CLIENTS.LCF. The
  // third holds 999, which matches neither and shows a schedule whose list no longer exists.
  w.Put(dir + "/KXSCH.DBF",
        BuildDbf(
            sch,
            {{false,
              {"WEEKLY OFFER", "19980706", "0900", std::to_string(OldListNumber(u, 0)),
               home + "/USER/" + u.name + "/TX0001.FXD"}},
             {false, {"CLIENT NEWS", "19980710", "1430", std::to_string(OldListNumber(u, 1)), ""}},
             {false, {"RETIRED LIST", "19970101", "0800", "999", ""}}}));

  // Transmit list: a document of two pages named by its \USER\ path, an empty slot, and a
  // document named beside the list whose descriptor nests another.
  w.Put(dir + "/TX0001P1.PCX", Page("OFFER TO ACME", 1, 2, seed));
  w.Put(dir + "/TX0001P2.PCX", Page("OFFER TO ACME", 2, 2, seed));
  w.Put(dir + "/TX0001.FXD", BuildDescriptor(true, {{false, Stored(u, "TX0001P1.PCX")},
                                                    {false, Stored(u, "TX0001P2.PCX")}}));
  w.Put(dir + "/TX0002C.PCX", Page("COVER GLOBEX", 1, 2, seed));
  w.Put(dir + "/TX0002P1.PCX", Page("ORDER GLOBEX", 2, 2, seed));
  w.Put(dir + "/TX0002B.FXD", BuildDescriptor(false, {{false, Stored(u, "TX0002C.PCX")}}));
  // Long entries of 89 bytes. Following the nested descriptor first gives the page order
  // TX0002C.PCX, then TX0002P1.PCX, which agrees with the page numbers 1 of 2 and 2 of 2 drawn on
  // them.
  w.Put(dir + "/TX0002.FXD",
        BuildDescriptor(false, {{true, "TX0002B.FXD"}, {false, "TX0002P1.PCX"}}));
  ListEntry t1;
  t1.option = 1;
  t1.firstText = "Acme Corp";
  t1.secondText = "Sales";
  t1.thirdText = "+1 555 0101";
  t1.description = "Quarterly offer";
  t1.firstEvent = 1;
  t1.secondEvent = 2;
  t1.documentPath = Stored(u, "TX0001.FXD");
  t1.casEventHandle = 0x0101;
  ListEntry empty;
  // The free slot sits between two used ones, so a reader that stopped at the first free slot
  // would miss the second document.
  empty.inUse = false;
  ListEntry t2;
  t2.firstText = "Globex";
  t2.secondText = "Purchasing";
  t2.thirdText = "+1 555 0142";
  t2.description = "Order confirmation, sent with errors";
  t2.documentPath = "TX0002.FXD";
  t2.status = -1;
  t2.casEventHandle = 0x0102;
  // The gap of 15 puts the first entry at offset 113 + 15 = 128. The receive lists use a gap of 0
  // and start at 113, so a reader has to honour the gap and cannot assume a fixed offset.
  w.Put(dir + "/TRANSMIT.FXL", BuildFaxList("TRANSMIT " + u.name, 15, {t1, empty, t2}));
  // The name is the entry's event handle as four hexadecimal digits: 0x0101 gives 0101.EVT,
  // following the event_file pattern in WorkstationIni. Changing a handle above means renaming its
  // file here.
  w.Put(dir + "/0101.EVT", BuildEventFile(86, 4660));
  w.Put(dir + "/0102.EVT", BuildEventFile(87, 4661));

  // Receive list: a finished three-page document, and one kept as loose pages only.
  w.Put(dir + "/RX0001.DCX", Dcx("INVOICE INITECH", 3, seed));
  w.Put(dir + "/RX0001.FXD", BuildDescriptor(true, {{false, Stored(u, "RX0001.DCX")}}));
  w.Put(dir + "/RX0002P1.PCX", Page("NOTE HOOLI", 1, 1, seed));
  // Names its page without a folder, so the page is looked for beside the descriptor. The matching
  // entry r2 keeps event handle 0 and gets no event file.
  w.Put(dir + "/RX0002.FXD", BuildDescriptor(true, {{false, "RX0002P1.PCX"}}));
  ListEntry r1;
  r1.firstText = "Initech";
  r1.thirdText = "+1 555 0111";
  r1.description = "Invoice";
  r1.documentPath = Stored(u, "RX0001.FXD");
  r1.casEventHandle = 0x0201;
  ListEntry r2;
  r2.firstText = "Hooli";
  r2.thirdText = "+1 555 0177";
  r2.description = "Handwritten note";
  r2.documentPath = "RX0002.FXD";
  w.Put(dir + "/RECEIVE.FXL", BuildFaxList("RECEIVE " + u.name, 0, {r1, r2}));
  w.Put(dir + "/0201.EVT", BuildEventFile(0, 0));

  // Client files copied as they are.
  w.Put(dir + "/COVER.MSG", "Please find our offer attached.\r\n");
  // The explicit length is needed because the second byte is zero; without it the string would end
  // after one byte.
  w.Put(dir + "/DIAL.COD", std::string("\x03\x00", 2));
  // No entry of either fax list names this document, so it can be found just by going through the
  // folder.
  w.Put(dir + "/TX0009.DCX", Dcx("SENT LAST YEAR", 1, seed + 7));
  WriteClientIni(w, dir, u);
}

// Covers the kinds the other two roles lack, such as phone books, folder files and an ARCHIVE
// subfolder. There is a receive list but no transmit list, so conversion is also exercised with
// one of the two absent.
void WriteFilesUser(Writer& w, const std::string& dir, const User& u) {
  const unsigned seed = static_cast<unsigned>(u.number + 101);
  w.Put(dir + "/WSRM.CFG", BuildMailRecord("F:\\MAIL\\", "", u.name, "POLL=60"));
  w.Put(dir + "/PHONE.PB", Crlf({"Acme Corp;+1 555 0101", "Globex;+1 555 0142"}));
  w.Put(dir + "/PLAN.FLR", Crlf({"[Folder]", "Name=Plans"}));
  w.Put(dir + "/INBOX.FDR", Crlf({"[Folder]", "Name=Inbox"}));
  w.Put(dir + "/FOLDER.MAP", Crlf({"INBOX.FDR=Inbox", "PLAN.FDR=Plans"}));
  // The content is an ordinary PCX page; just the extension differs.
  w.Put(dir + "/LOGO.GPI", Page("LOGO", 1, 1, seed));
  w.Put(dir + "/DRAFT.FXD", BuildDescriptor(true, {{false, "DRAFT.PCX"}}));
  std::vector<DbfField> notes = {{"SUBJECT", 'C', 30}, {"DONE", 'C', 1}};
  w.Put(dir + "/NOTES.DBF", BuildDbf(notes, {{false, {"Call Globex", "N"}}}));
  w.Put(dir + "/ARCHIVE/OLD0001.DCX", Dcx("ARCHIVED FAX", 2, seed));
  w.Put(dir + "/ARCHIVE/ARCH.PB", Crlf({"Initech;+1 555 0111"}));
  // A receive list only: a finished document whose entry already knows its page count.
  w.Put(dir + "/RX0001.DCX", Dcx("WELCOME ANN", 2, seed));
  w.Put(dir + "/RX0001.FXD", BuildDescriptor(false, {{false, Stored(u, "RX0001.DCX")}}));
  ListEntry r1;
  r1.firstText = "Acme Corp";
  r1.thirdText = "+1 555 0101";
  r1.description = "Welcome";
  // The receive entries of the list users leave this at 0, so there the count has to come from the
  // document. Here it must agree with the two pages put into RX0001.DCX.
  r1.pageCount = 2;
  r1.documentPath = Stored(u, "RX0001.FXD");
  w.Put(dir + "/RECEIVE.FXL", BuildFaxList("RECEIVE " + u.name, 0, {r1}));
  WriteClientIni(w, dir, u);
}

// Maps the old environment to the sample's folders: drive C to c, where WriteSample puts the
// Windows files, and server SRV to servers/SRV, the parent of kSys. The directory file name must
// match the one WriteSample passes to Put.
std::string WorkstationIni() {
  return Crlf({"; Workstation configuration of the zvmig sample installation.", "[workstation]",
               "windows_dir = C:\\WINDOWS", "path_forms = netware unc", "default_server = SRV", "",
               "[drives]", "C = c", "", "[servers]", "SRV = servers/SRV", "", "[directory]",
               "file = directory.ini", "", "[cas]", "registry = cas-registry.txt",
               "event_file = %04X.EVT"});
}

// The identifiers form chains that must end at the same place. In PUBLIC.EMA a00002 is Joe Doe;
// 00A00002 belongs to old object 00B00002, whose new directory is 00D00002. By login name, JOE is
// bindery object 00010002, which leads to 00D00002 as well. Just the fixed accounts appear here;
// generated users such as U0004 have no entries.
std::string DirectoryIni() {
  return Crlf({
      "; Bindery and directory-services data of the zvmig sample installation.",
      "[bindery.SRV]",
      "ZENTRIVO = 0x00010001",
      "JOE      = 0x00010002",
      "ANN      = 0x00010003",
      "ADMIN    = 0x00010004",
      "",
      "; The old installation's tree: the fax server's account and the users' old mail",
      "; directories (object identifier -> mail directory identifier).",
      "[nds.00000011]",
      "user.ZENTRIVO.ACME = 0x00B00001",
      "maildir.00B00001   = 0x00A00001",
      "maildir.00B00002   = 0x00A00002",
      "maildir.00B00003   = 0x00A00003",
      "maildir.00B00004   = 0x00A00004",
      "",
      "; The new installation's tree: the fax server's new account, and the users' new mail",
      "; directories by their old tree objects and by their bindery objects.",
      "[nds.00000022]",
      "maildir.00C00001   = 0x00D00001",
      "maildir.00B00002   = 0x00D00002",
      "maildir.00B00003   = 0x00D00003",
      "maildir.00B00004   = 0x00D00004",
      "maildir.00010002   = 0x00D00002",
      "maildir.00010003   = 0x00D00003",
      "maildir.00010004   = 0x00D00004",
  });
}

void WriteDirectoryDatabases(Writer& w, SampleResult* result) {
  const std::string db = std::string(kOld) + "/DB";
  // Version 2 names users by login name; version 3 by the old mail directory in hex.
  w.Put(db + "/OLDV2.EMA",
        BuildEma(
            2, {" JOE,12,Joe Doe,+1 555 0101\n", " ANN,12,Ann Smith,+1 555 0102\n", " ADMIN,57,,\n",
                " SUPERVISOR,12,Supervisor,\n", " ZENTRIVO,12,abc,\n", "*OLDUSER,12,Gone,\n"}));
  w.Put(db + "/PUBLIC.EMA",
        BuildEma(3, {" a00002,12,Joe Doe,+1 555 0101\n", " a00003,12,Ann Smith,+1 555 0102\n",
                     " a00004,57,,\n", " a00001,12,Fax server,\n", "*a00009,12,Gone,\n"}));
  // Group members are 0-based positions in the member list above them, so inserting or reordering
  // members changes every group. SALES with 0, 1, 2, 4 means Joe, Ann, Supervisor and
  // Administrator. SUPER has the supervisor as its sole member and is left with nobody once that
  // one is dropped.
  w.Put(db + "/OLDV2.IRD", BuildIrd(2,
                                    {{"Joe Doe", "JOE"},
                                     {"Ann Smith", "ANN"},
                                     {"Supervisor", "SUPERVISOR"},
                                     {"Fax server", "ZENTRIVO"},
                                     {"Administrator", "ADMIN"}},
                                    {{"SALES", "Sales team", {0, 1, 2, 4}},
                                     {"ALL", "", {0, 1, 2, 3, 4}},
                                     {"SUPER", "Left empty", {2}}}));
  // Has no supervisor, so the positions differ from the version 2 file: Administrator is 3 here
  // and 4 there.
  w.Put(db + "/FAX.IRD", BuildIrd(3,
                                  {{"Joe Doe", "a00002"},
                                   {"Ann Smith", "a00003"},
                                   {"Fax server", "a00001"},
                                   {"Administrator", "a00004"}},
                                  {{"SALES", "Sales team", {0, 1, 3}}, {"ALL", "", {0, 1, 2, 3}}}));
  w.Dir(std::string(kNew) + "/DB");
  // Appends source and destination in turn to one flat list, so four names give eight entries.
  // SampleCommands passes them on in this order, and a lone extra entry would shift all the pairs
  // after it.
  for (const char* name : {"OLDV2.EMA", "PUBLIC.EMA", "OLDV2.IRD", "FAX.IRD"}) {
    result->faxDbPairs.push_back(std::string(kServer) + "/" + kOldHome + "/DB/" + name);
    result->faxDbPairs.push_back(std::string(kServer) + "/" + kTmp + "/DB/" + name);
  }
}

void WriteDriverConfig(Writer& w, SampleResult* result) {
  // Each record tests one outcome against the map below: FAXA becomes FAXB, CLASS2 becomes
  // CLASS2X, the printer keeps FAXA because its lookup is off, and LOCALSCRIPT has no entry in the
  // map.
  w.Put(std::string(kOld) + "/CONTROL/FAXDRV.CFG",
        BuildDriverConfig({{"MODEM1 COM1 19200", true, "FAXA"},
                           {"MODEM2 COM2 9600", true, "CLASS2"},
                           {"PRINTER LPT1", false, "FAXA"},
                           {"LINE3 ISDN", true, "LOCALSCRIPT"}}));
  w.Put(std::string(kNew) + "/CONTROL/DRVCFG.MAP",
        Crlf({"; Script keys renamed by the new installation (old=new).", "[SCRIPT_CONVERT]",
              "FAXA=FAXB", "CLASS2=CLASS2X", "LONGNAME=ABCDEFGHIJKLMNOPQRSTUVWXYZ"}));
  result->driverSrc = std::string(kServer) + "/" + kOldHome + "/CONTROL/FAXDRV.CFG";
  result->driverDst = std::string(kServer) + "/" + kTmp + "/CONTROL/FAXDRV.CFG";
  result->driverMap = std::string(kServer) + "/" + kTmp + "/CONTROL/DRVCFG.MAP";
}

void WriteNewInstallation(Writer& w) {
  // The new installation's template tables: empty tables whose fields put the store's values
  // each in a column of its own. They carry no end-of-file byte, so that the records the
  // migration appends start right after the header.
  const char* names[] = {"KXTXL.DBF", "KXRXL.DBF", "FAXDOC.DBF", "KXXDOC.DBF"};
  // The index picks both the file name and the store table whose fields are built, so the order of
  // names is significant.
  for (int t = 0; t < 4; ++t) {
    w.Put(std::string(kNew) + "/MISC/" + names[t], BuildDbf(StoreTemplateFields(t), {}, false));
  }
  std::vector<DbfField> sch = {{"SCHNAME", 'C', 20},
                               {"SCHDATE", 'C', 8},
                               {"SCHTIME", 'C', 6},
                               {"LISTNO", 'N', 5},
                               {"DOCPATH", 'C', 60}};
  w.Put(std::string(kNew) + "/MISC/KXSCH.DBF", BuildDbf(sch, {}, false));
  std::vector<int> used;
  for (int h = kFirstUsedHandle; h < kFirstUsedHandle + kUsedHandles; ++h) used.push_back(h);
  w.Put(std::string(kNew) + "/CONTROL/FAX.SEQ", BuildFaxSeq(used));
  // The installation program had made the USER folder and the first user's folder already.
  w.Dir(std::string(kNew) + "/USER/" + kAdminUser);
}

}  // namespace

// Returns false with a message in error on failure. The user names and database pairs are appended
// to result and not cleared first, so pass a fresh one for each call; notes are filled in on
// success only.
bool WriteSample(const std::string& dir, const SampleOptions& options, SampleResult* result,
                 std::string* error) {
  try {
    std::error_code ec;
    // A folder that exists but cannot be examined makes is_empty report false, so it is refused
    // like a full one.
    if (fsys::exists(dir, ec) && !fsys::is_empty(dir, ec)) {
      *error = dir + " is not empty; the sample is written into a new or empty folder";
      return false;
    }
    // The lower limit matches the three fixed users, which are written in any case. At the upper
    // limit the longest generated name is U20000, well within the 16-byte buffer below.
    if (options.users < 3 || options.users > 20000) {
      *error = "the sample has 3 to 20000 users";
      return false;
    }
    Writer w(dir);
    w.Put(kConfigFile, WorkstationIni());
    w.Put("directory.ini", DirectoryIni());
    w.Put("c/WINDOWS/MORLCOMM.INI", Crlf({"[DEBUG]", "INSTDEB=1"}));
    w.Put("c/WINDOWS/WIN.INI", Crlf({"[windows]", "load="}));
    w.Dir(kSys);
    w.Put(std::string(kOld) + "/COVER/COVER1.PCX", Page("COVER PAGE", 1, 1, 7));
    w.Put(std::string(kOld) + "/MISC/README.TXT", "Templates of the old installation.\r\n");

    std::vector<User> users = {
        {kAdminUser, Role::kAdmin, 0}, {kListUser, Role::kLists, 1}, {kFilesUser, Role::kFiles, 2}};
    // Names count from 1 while numbers count from 0, so number 3 becomes U0004. Odd numbers take
    // the lists role and even ones the files role: five users add U0004 with lists and U0005 with
    // files.
    for (int i = 3; i < options.users; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "U%04d", i + 1);
      users.push_back({name, i % 2 == 1 ? Role::kLists : Role::kFiles, i});
    }
    std::string list;
    list += "# Old user directory, new user directory (zvmig migrate --users).\n";
    for (const auto& u : users) {
      std::string d = std::string(kOld) + "/USER/" + u.name;
      w.Dir(d);
      switch (u.role) {
        case Role::kAdmin:
          WriteAdmin(w, d, u);
          break;
        case Role::kLists:
          WriteListsUser(w, d, u);
          break;
        case Role::kFiles:
          WriteFilesUser(w, d, u);
          break;
      }
      result->users.push_back(u.name);
      // One user gets a different new name, so the migration also meets a renamed directory; the
      // others keep theirs.
      list += u.name + " " + (u.name == kListUser ? kListUserNewName : u.name) + "\n";
    }
    w.Put(kUsersFile, list);
    WriteDirectoryDatabases(w, result);
    WriteDriverConfig(w, result);
    WriteNewInstallation(w);
    result->notes = w.notes;
    return true;
  } catch (const std::exception& e) {
    *error = e.what();
    // Files written before the failure stay in place, so a retry into the same folder is refused
    // until it has been emptied.
    return false;
  }
}

// Leaves words made of harmless characters as they are, to keep the printed commands readable, and
// puts the rest in single quotes. An empty word counts as not plain and becomes '', since it would
// otherwise vanish from the command line.
std::string ShellQuote(const std::string& word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::strchr("@%+=:,./_-", c) != nullptr;
  });
  if (plain) return word;
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      // A single quote cannot appear inside single quotes, so the quoting is closed, an escaped
      // quote added, and the quoting opened again: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Only builds the text of three commands and runs nothing. The order is user migration, directory
// databases, driver configuration.
std::vector<std::string> SampleCommands(const std::string& program, const std::string& dir,
                                        const SampleResult& result) {
  auto line = [](const std::vector<std::string>& words) {
    std::string out;
    // An empty output marks the first word reliably, because ShellQuote never returns an empty
    // string.
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + ShellQuote(w);
    return out;
  };
  const std::vector<std::string> base = {program, "--config", dir + "/" + kConfigFile};
  // Takes its words by value and puts the program and its --config option in front, so the
  // subcommand follows them and base stays unchanged for the next command.
  auto with = [&base](std::vector<std::string> words) {
    words.insert(words.begin(), base.begin(), base.end());
    return words;
  };
  std::vector<std::string> cmds;
  cmds.push_back(
      line(with({"migrate", "--server", kServer, "--old-home", kOldHome, "--tmp", kTmp,
                 "--new-home", kNewHome, "--cas", "0", "--flag", "all", "--users",
                 dir + "/" + kUsersFile, "--jobs", "2", "--report", dir + "/report.json"})));
  std::vector<std::string> fax =
      with({"convert-faxdb", "--cid", kCid, "--old-nds", kOldNds, "--new-nds", kNewNds, "--fax-id",
            kFaxId, "--fax-name", kFaxName, "--sup-user", kSupUser, "--rep-flag", "1"});
  // The file pairs come last, after all named options, as plain source and destination arguments.
  fax.insert(fax.end(), result.faxDbPairs.begin(), result.faxDbPairs.end());
  cmds.push_back(line(fax));
  cmds.push_back(line(with(
      {"update-drvcfg", "--with-header", result.driverSrc, result.driverDst, result.driverMap})));
  return cmds;
}

}  // namespace zvmig::sample
