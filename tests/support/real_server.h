// Tests against a real server (smbd, slapd) are skipped, with the reason, on a machine that
// cannot start one. Where the environment sets ZVMIG_REQUIRE_SERVERS (CI does), a server that
// does not start fails the test instead, so a run cannot pass on tests that never ran.
#ifndef ZVMIG_TESTS_SUPPORT_REAL_SERVER_H_
#define ZVMIG_TESTS_SUPPORT_REAL_SERVER_H_

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace zvmig::testing {

inline bool ServersRequired() {
  const char* v = std::getenv("ZVMIG_REQUIRE_SERVERS");
  return v != nullptr && *v != '\0' && std::string(v) != "0";
}

}  // namespace zvmig::testing

// Ends the test: a skip, or a failure where servers are required.
#define ZVMIG_NO_SERVER(why)                                       \
  do {                                                             \
    if (::zvmig::testing::ServersRequired()) {                     \
      GTEST_FAIL() << "ZVMIG_REQUIRE_SERVERS is set, and " << why; \
    }                                                              \
    GTEST_SKIP() << why;                                           \
  } while (0)

#endif  // ZVMIG_TESTS_SUPPORT_REAL_SERVER_H_
