// Test helpers for the configuration handlers of migrate/: a fixture with a fresh load, a
// recording CAS library, the host strings of one user (JOE of SYS:OLD migrated to JDOE, built
// in SYS:NEWTMP, home SYS:FAXHOME on server SRV) and the folders that user needs.
#ifndef ZVMIG_MIGRATE_TESTING_CONFIG_FIXTURE_H_
#define ZVMIG_MIGRATE_TESTING_CONFIG_FIXTURE_H_

#include <sys/xattr.h>

#include <filesystem>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/library_state.h"
#include "common/testing/fake_cas.h"
#include "platform/platform.h"
#include "tests/support/installation.h"

namespace zvmig::testing {

class ConfigFixture : public ::testing::Test {
 protected:
  static constexpr const char* kSeqPath = "SRV/SYS:NEWTMP/CONTROL/FAX.SEQ";
  static constexpr const char* kSeqHost = "servers/SRV/SYS/NEWTMP/CONTROL/FAX.SEQ";
  static constexpr const char* kOldDir = "servers/SRV/SYS/OLD/USER/JOE";
  static constexpr const char* kNewDir = "servers/SRV/SYS/NEWTMP/USER/JDOE";

  void SetUp() override {
    inst.MakeDirs("servers/SRV/SYS/NEWTMP/CONTROL");
    inst.MakeDirs(kOldDir);
    inst.MakeDirs(kNewDir);
    inst.Load();
    LibraryState& st = State();
    st.host = "SRV";
    st.oldHome = "SYS:OLD";
    st.tmp = "SYS:NEWTMP";
    st.newHome = "SYS:FAXHOME";
    st.casValue = 7;
    st.newUserDir.Assign("/JDOE");
    ASSERT_EQ(Sys().netware->GetConnectionID("SRV", 0, &st.hostConn), 0);
    cas = FakeCas::Install();
  }

  // Old and new workstation paths of a file of the user.
  static std::string OldPath(const std::string& name) { return "SRV/SYS:OLD/USER/JOE/" + name; }
  static std::string NewPath(const std::string& name) { return "SRV/SYS:NEWTMP/USER/JDOE/" + name; }
  std::string OldHost(const std::string& name) const { return inst.Host(kOldDir) + "/" + name; }
  std::string NewHost(const std::string& name) const { return inst.Host(kNewDir) + "/" + name; }
  void WriteOld(const std::string& name, const std::string& bytes) const {
    inst.Write(std::string(kOldDir) + "/" + name, bytes);
  }
  std::string ReadNew(const std::string& name) const {
    return inst.Read(std::string(kNewDir) + "/" + name);
  }
  bool NewExists(const std::string& name) const {
    return inst.Exists(std::string(kNewDir) + "/" + name);
  }
  // The old installation's event handle of a list file, where the file server keeps it.
  void SetOldEventNumber(const std::string& name, const std::string& text) const {
    ASSERT_EQ(
        setxattr(OldHost(name).c_str(), "user.netware.creation_date", text.data(), text.size(), 0),
        0);
  }
  std::string Log() const { return LogLines(inst.Log()); }

  TestInstallation inst;
  FakeCas* cas = nullptr;
};

}  // namespace zvmig::testing

#endif  // ZVMIG_MIGRATE_TESTING_CONFIG_FIXTURE_H_
