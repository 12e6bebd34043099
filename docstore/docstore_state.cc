/*
 * Hands out the migration's shared state; Store() refers into what DocState() returns.
 */
#include "docstore/docstore_state.h"

#include "common/load_state.h"

namespace zvmig {

DocstoreState& DocState() {
  return LoadState<DocstoreState>();
}

DocumentStore& Store() {
  return DocState().store;
}

}  // namespace zvmig
