// A fixture for the document store tests: a fresh installation with the new installation's
// templates in SYS:TMP/MISC, the old user JOHN in SYS:OLD/USER and the new user's folder
// SYS:TMP/USER/JDOE, and the host strings of a ZVMIGRATEUSERSTUFF call in place.
#ifndef ZVMIG_DOCSTORE_TESTING_DOCSTORE_FIXTURE_H_
#define ZVMIG_DOCSTORE_TESTING_DOCSTORE_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "base/coding.h"
#include "common/library_state.h"
#include "docstore/docstore_state.h"
#include "docstore/store_layout.h"
#include "docstore/testing/docstore_builders.h"
#include "rewrite/dbf_format.h"
#include "tests/support/installation.h"

namespace zvmig::testing {

class DocstoreTest : public ::testing::Test {
 protected:
  static constexpr const char* kDest = "SRV/SYS:TMP/USER/JDOE";
  static constexpr const char* kOldUser = "SRV/SYS:OLD/USER/JOHN";
  static constexpr const char* kDocDir = "SRV/SYS:TMP/USER/JDOE/FAX";

  void SetUp() override {
    inst_.Load();
    State().host = "SRV";
    State().oldHome = "SYS:OLD";
    State().tmp = "SYS:TMP";
    State().newHome = "SYS:NEW";
    State().casValue = 7;
    inst_.MakeDirs("servers/SRV/SYS/TMP/USER/JDOE");
    inst_.MakeDirs("servers/SRV/SYS/OLD/USER/JOHN");
    WriteTemplates(true);
    DocState().currentListFile.Assign(std::string(kOldUser) + "/TRANSMIT.FXL");
  }

  static uint16_t RecordLength(int table) { return TemplateRecordLength(table); }

  void WriteTemplates(bool endMarker) {
    for (int i = 0; i < store::kTableCount; ++i) {
      inst_.Write(std::string("servers/SRV/SYS/TMP/MISC") + store::kStoreFileNames[i],
                  EmptyTable(RecordLength(i), endMarker));
    }
  }

  // Files of the old user's folder and of the new store, by host path relative to the folder.
  void WriteOld(const std::string& name, const std::string& bytes) {
    inst_.Write("servers/SRV/SYS/OLD/USER/JOHN/" + name, bytes);
  }
  std::string OldHost(const std::string& name) const {
    return inst_.Host("servers/SRV/SYS/OLD/USER/JOHN/" + name);
  }
  std::string StoreHost(const std::string& name) const {
    return inst_.Host("servers/SRV/SYS/TMP/USER/JDOE/FAX/" + name);
  }
  std::string ReadStore(const std::string& name) const { return ReadHostFile(StoreHost(name)); }
  bool StoreHas(const std::string& name) const { return std::filesystem::exists(StoreHost(name)); }

  // The records of a store table, each as its bytes.
  std::vector<std::string> Records(int table) const {
    std::string bytes = ReadStore(store::kStoreFileNames[table] + 1);
    std::vector<std::string> records;
    if (bytes.size() < dbf::kFileHeaderSize) return records;
    size_t header = DecodeFixed16(bytes.data() + dbf::kHeaderLengthOffset);
    size_t length = RecordLength(table);
    for (size_t at = header; at + length <= bytes.size(); at += length) {
      records.push_back(bytes.substr(at, length));
    }
    return records;
  }
  uint32_t RecordCountOf(int table) const {
    std::string bytes = ReadStore(store::kStoreFileNames[table] + 1);
    if (bytes.size() < 8) return UINT32_MAX;
    return DecodeFixed32(bytes.data() + dbf::kRecordCountOffset);
  }

  // The host files of a folder tree with their contents.
  std::map<std::string, std::string> Snapshot(const std::string& relative) const {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(inst_.Host(relative))) {
      if (e.is_regular_file()) files[e.path().string()] = ReadHostFile(e.path().string());
    }
    return files;
  }

  std::string Log() const { return LogLines(inst_.Log()); }
  bool LogHas(const std::string& line) const {
    return ("\n" + Log()).find("\n" + line + "\n") != std::string::npos;
  }

  TestInstallation inst_;
};

// A record of length bytes: blanks with the given texts at their offsets.
inline std::string ExpectedRecord(size_t length,
                                  const std::vector<std::pair<size_t, std::string>>& fields) {
  std::string r(length, ' ');
  for (const auto& [at, text] : fields) r.replace(at, text.size(), text);
  return r;
}

}  // namespace zvmig::testing

#endif  // ZVMIG_DOCSTORE_TESTING_DOCSTORE_FIXTURE_H_
