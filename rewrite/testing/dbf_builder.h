// The dBASE table builder for tests (rewrite/dbf_builder.h), under the tests' namespace.
#ifndef ZVMIG_REWRITE_TESTING_DBF_BUILDER_H_
#define ZVMIG_REWRITE_TESTING_DBF_BUILDER_H_

#include "rewrite/dbf_builder.h"

namespace zvmig::testing {

using dbf::TableBuilder;

}  // namespace zvmig::testing

#endif  // ZVMIG_REWRITE_TESTING_DBF_BUILDER_H_
