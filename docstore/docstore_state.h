// Process-wide values of the document store migration, a load state (common/load_state.h):
// the run's store state, the page list of the document being migrated, the current list file
// and the number of transmit documents of the run. A fresh load forgets the page list's items
// without releasing them: they belonged to an earlier platform.
#ifndef ZVMIG_DOCSTORE_DOCSTORE_STATE_H_
#define ZVMIG_DOCSTORE_DOCSTORE_STATE_H_

#include <cstdint>

#include "common/fixed_string.h"
#include "docstore/document.h"
#include "docstore/document_store.h"

namespace zvmig {

struct DocstoreState {
  DocumentStore store;
  PageList pageList;
  // The old list being migrated; stored paths without "\USER\" are taken beside it.
  PathBuffer currentListFile;
  // 1 while the transmit list is migrated, 0 for the receive list.
  int transmitFlag = 0;
  // Documents of the run's transmit list (they have the numbers 1 to this).
  uint16_t transmitDocuments = 0;
};

DocstoreState& DocState();

}  // namespace zvmig

#endif  // ZVMIG_DOCSTORE_DOCSTORE_STATE_H_
