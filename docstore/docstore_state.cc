#include "docstore/docstore_state.h"

namespace zvmig {

DocstoreState& DocState() {
  static DocstoreState state;
  return state;
}

DocumentStore& Store() {
  return DocState().store;
}

void ResetDocstoreState() {
  DocstoreState& s = DocState();
  s.store = DocumentStore{};
  s.pageList.Forget();
  s.currentListFile.Clear();
  s.transmitFlag = 0;
  s.transmitDocuments = 0;
}

}  // namespace zvmig
