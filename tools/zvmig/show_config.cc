// `zvmig show` for the configuration files the user migration reads and writes: the event
// handle allocation file FAX.SEQ (which handles are in use), routing (.RCF) and list (.LCF)
// configurations, the mail record (WSRM.CFG, ASRM.CFG) and the fax driver configuration.
// Every text is read within its own field; what does not hold together becomes a warning.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/coding.h"
#include "common/mail_record_format.h"
#include "drvcfg/drvcfg_format.h"
#include "migrate/fax_seq_format.h"
#include "migrate/routing_list_format.h"
#include "tools/zvmig/show_decoder.h"
#include "tools/zvmig/show_util.h"

namespace zvmig::cli {

namespace {

// The longest result, "0xFFFF", takes 7 bytes with its terminator, so it fits buf.
std::string Hex16(uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%04X", v);
  return buf;
}

// ---- FAX.SEQ ----

bool HasSeqSignature(const ShowInput& in) {
  return fax_seq::SignatureOk(in.bytes.data(), in.bytes.size());
}

// The name alone is enough, so a damaged FAX.SEQ is still shown with its warnings. Under another
// name the file needs both the exact size and the signature.
bool MatchesFaxSeq(const ShowInput& in) {
  return in.baseName == "FAX.SEQ" || (in.bytes.size() == fax_seq::kFileSize && HasSeqSignature(in));
}

nlohmann::json DecodeFaxSeq(const ShowInput& in) {
  nlohmann::json j;
  nlohmann::json warnings = nlohmann::json::array();
  j["format"] = "fax-seq";
  j["size"] = in.bytes.size();
  if (in.bytes.size() != fax_seq::kFileSize) {
    warnings.push_back("size is " + std::to_string(in.bytes.size()) + " bytes, not " +
                       std::to_string(fax_seq::kFileSize));
  }
  // A file below 4 bytes gets no "signature" member; the size warning above already covers it.
  if (in.bytes.size() >= 4) {
    j["signature"] = {Hex16(DecodeFixed16(in.bytes.data())),
                      Hex16(DecodeFixed16(in.bytes.data() + 2))};
    if (!HasSeqSignature(in))
      warnings.push_back("signature is not " + Hex16(fax_seq::kSignature1) + " " +
                         Hex16(fax_seq::kSignature2));
  }
  // The size is compared before the subtraction because size_t would wrap on a short file. Zero
  // here means that the file ends before the bitmap, and then bitmap[0] is not read.
  size_t bitmapBytes =
      in.bytes.size() > fax_seq::kBitmapOffset
          ? std::min(fax_seq::kBitmapSize, in.bytes.size() - fax_seq::kBitmapOffset)
          : 0;
  const uint8_t* bitmap = in.bytes.data() + fax_seq::kBitmapOffset;
  if (bitmapBytes > 0) {
    char byte0[8];
    std::snprintf(byte0, sizeof byte0, "0x%02X", bitmap[0]);
    j["reservedByte0"] = byte0;
  }

  // Handles in use, from byte 1 on (byte 0 is never handed out from), as ranges.
  nlohmann::json ranges = nlohmann::json::array();
  int count = 0;
  int firstFree = -1;
  int runStart = -1;
  // Adds the open run as one inclusive range and marks it closed; without an open run it does
  // nothing, so the loop can call it at every free handle. With handles 20 to 22 in use and 23
  // free, closeRun(22) adds "20-22"; a run of one handle adds just its number.
  auto closeRun = [&](int end) {
    if (runStart < 0) return;
    ranges.push_back(runStart == end ? std::to_string(runStart)
                                     : std::to_string(runStart) + "-" + std::to_string(end));
    runStart = -1;
  };
  // When the file holds no handle from kFirstHandle on, the loop body never runs: the count stays
  // 0, the ranges stay empty and "nextFree" becomes null.
  int last = fax_seq::HandlesHeld(in.bytes.size()) - 1;
  for (int h = fax_seq::kFirstHandle; h <= last; ++h) {
    bool used = fax_seq::HandleInUse(in.bytes.data(), in.bytes.size(), h);
    if (used) {
      ++count;
      if (runStart < 0) runStart = h;
    } else {
      closeRun(h - 1);
      // Only the first free handle is kept, so this ends as the lowest one.
      if (firstFree < 0) firstFree = h;
    }
  }
  // A run that reaches the last handle has no free handle behind it to close it, so it is closed
  // here; otherwise it would be counted but missing from the ranges.
  closeRun(last);
  j["handlesInUse"] = count;
  j["inUse"] = ranges;
  if (firstFree >= 0) {
    j["nextFree"] = firstFree;
  } else {
    j["nextFree"] = nullptr;
  }
  j["warnings"] = warnings;
  return j;
}

// ---- routing and list configurations ----

bool MatchesRouting(const ShowInput& in) {
  return EndsWith(in.baseName, ".RCF");
}

nlohmann::json DecodeRouting(const ShowInput& in) {
  nlohmann::json j;
  nlohmann::json warnings = nlohmann::json::array();
  j["format"] = "routing-config";
  j["size"] = in.bytes.size();
  const routing_list::RoutingContents c =
      routing_list::ReadRoutingFile(in.bytes.data(), in.bytes.size());
  // The members present tell how far the reading got: no offsets for a file that is too short,
  // offsets but no "referencedPath" when the path lies outside, and all of them otherwise.
  if (!c.holdsRecordOffset) {
    warnings.push_back("too short to hold the record offset at " +
                       std::to_string(routing_list::kRecordOffsetOffset));
  } else {
    j["recordOffset"] = c.recordOffset;
    j["pathOffset"] = c.pathOffset;
    if (!c.pathInside) {
      warnings.push_back("the referenced path lies past the end of the file");
    } else {
      j["referencedPath"] = c.path;
      if (!c.pathTerminated) warnings.push_back("the referenced path has no terminator");
    }
  }
  j["warnings"] = warnings;
  return j;
}

bool MatchesList(const ShowInput& in) {
  return EndsWith(in.baseName, ".LCF");
}

nlohmann::json DecodeList(const ShowInput& in) {
  nlohmann::json j;
  nlohmann::json warnings = nlohmann::json::array();
  j["format"] = "list-config";
  j["size"] = in.bytes.size();
  const routing_list::ListContents c = routing_list::ReadListFile(in.bytes.data(), in.bytes.size());
  if (!c.wholeField) {
    warnings.push_back("shorter than " + std::to_string(routing_list::kMinListFileSize) +
                       " bytes: no whole group file name field");
  }
  j["groupField"] = c.groupField;
  // The member is always written, as null when the reader gave no name, so a consumer of the JSON
  // need not test whether it exists.
  j["groupFile"] = c.groupFile ? nlohmann::json(*c.groupFile) : nlohmann::json(nullptr);
  // A file too short for the whole field was reported above, so the missing terminator is named
  // only for a whole field.
  if (!c.fieldTerminated && c.wholeField) {
    warnings.push_back("the group file name fills its " +
                       std::to_string(routing_list::kGroupNameWidth) +
                       " bytes without a terminator");
  }
  j["warnings"] = warnings;
  return j;
}

// ---- mail record ----

bool MatchesMail(const ShowInput& in) {
  return in.baseName == "WSRM.CFG" || in.baseName == "ASRM.CFG";
}

nlohmann::json DecodeMail(const ShowInput& in) {
  nlohmann::json j;
  nlohmann::json warnings = nlohmann::json::array();
  j["format"] = "mail-record";
  j["size"] = in.bytes.size();
  j["libraryRefuses"] = false;
  // The check is given only the size, so it judges the length of the file and not its contents.
  // One refusing problem is enough to set the flag, and later problems do not clear it.
  mail_record::CheckRecordFile(in.bytes.size(), [&](const FormatProblem& p) {
    warnings.push_back(ProblemLine(p));
    if (RefusesFile(p)) j["libraryRefuses"] = true;
  });
  // Runs whatever the check reported, so a file the library refuses still shows its fields.
  const mail_record::MailFields m = mail_record::ReadMailFields(in.bytes.data(), in.bytes.size());
  j["mailDirectory"] = m.mailDirectory;
  j["companionFile"] = m.companionFile;
  j["loginName"] = m.loginName;
  j["configText"] = m.configText;
  for (const std::string& name : m.unterminated) {
    warnings.push_back(name + " fills its field without a terminator");
  }
  j["warnings"] = warnings;
  return j;
}

// ---- fax driver configuration ----

bool MatchesDrvCfg(const ShowInput& in) {
  // The mail record names end in .CFG too and must be ruled out here. A file must hold at least
  // one whole record, so an empty or tiny .CFG file is not taken for a driver configuration.
  if (MatchesMail(in) || in.bytes.size() < drvcfg::kRecordSize) return false;
  return in.baseName.find("DRV") != std::string::npos || EndsWith(in.baseName, ".CFG");
}

nlohmann::json DecodeDrvCfg(const ShowInput& in) {
  nlohmann::json j;
  nlohmann::json warnings = nlohmann::json::array();
  j["format"] = "driver-config";
  j["size"] = in.bytes.size();
  // The division drops a partial record at the end, and the warning below reports it. The loop
  // over count therefore stays on whole records, which keeps the direct read of the lookup flag
  // inside the bytes.
  size_t count = in.bytes.size() / drvcfg::kRecordSize;
  j["records"] = count;
  if (in.bytes.size() % drvcfg::kRecordSize != 0) {
    warnings.push_back("a trailing partial record of " +
                       std::to_string(in.bytes.size() % drvcfg::kRecordSize) +
                       " bytes (not copied by the update)");
  }
  nlohmann::json list = nlohmann::json::array();
  for (size_t r = 0; r < count; ++r) {
    size_t base = r * drvcfg::kRecordSize;
    bool terminated;
    nlohmann::json rec;
    rec["index"] = r;
    rec["lookedUp"] = in.bytes[base + drvcfg::kLookupFlagOffset] != 0;
    rec["scriptKey"] =
        DecodeFieldText(in.bytes.data(), in.bytes.size(), base + drvcfg::kScriptKeyOffset,
                        drvcfg::kScriptKeyWidth, &terminated);
    if (!terminated) {
      // Records are numbered from 0 here, the same as their "index" member.
      warnings.push_back("record " + std::to_string(r) + ": script key without a terminator");
    }
    list.push_back(rec);
  }
  j["recordList"] = list;
  j["warnings"] = warnings;
  return j;
}

}  // namespace

// Each line defines a static object whose constructor adds the decoder to the registry before main
// does its work. Its name is built from the line number, so two of these must not share one line.
ZVMIG_SHOW_DECODER({"fax-seq", 100, MatchesFaxSeq, DecodeFaxSeq});
ZVMIG_SHOW_DECODER({"routing-config", 90, MatchesRouting, DecodeRouting});
ZVMIG_SHOW_DECODER({"list-config", 90, MatchesList, DecodeList});
ZVMIG_SHOW_DECODER({"mail-record", 90, MatchesMail, DecodeMail});
// Tried late because its name test accepts almost any .CFG file; a more specific decoder that also
// matches should win.
ZVMIG_SHOW_DECODER({"driver-config", 10, MatchesDrvCfg, DecodeDrvCfg});

}  // namespace zvmig::cli
