// A test suite that shares one directory server: slapd is started with Ldif before the suite's
// first test and stopped after its last. Every test ends (skipped, or failed where servers are
// required) when it could not be started, and finds it running again when an earlier test
// stopped it.
//
//   class MyLdapTest : public SlapdSuite<kDirectoryLdif> { ... server_->Uri() ... };
#ifndef ZVMIG_TESTS_SUPPORT_SLAPD_SUITE_H_
#define ZVMIG_TESTS_SUPPORT_SLAPD_SUITE_H_

#include <gtest/gtest.h>

#include <string>

#include "tests/support/real_server.h"
#include "tests/support/slapd_server.h"

namespace zvmig::testing {

template <const char* Ldif>
class SlapdSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new SlapdServer;
    if (!server_->Start(Ldif, &why_)) {
      delete server_;
      server_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (server_ == nullptr) ZVMIG_NO_SERVER("slapd cannot be started here: " << why_);
    if (server_->pid() <= 0) {
      ASSERT_TRUE(server_->Restart(&why_)) << why_;
    }
  }

  static inline SlapdServer* server_ = nullptr;
  static inline std::string why_;
};

}  // namespace zvmig::testing

#endif  // ZVMIG_TESTS_SUPPORT_SLAPD_SUITE_H_
