// The bytes of a DCX document (layout: docstore/dcx_format.h) for tests and the sample: the
// identifier, one slot per page, the zero slot, then the pages.
#ifndef ZVMIG_DOCSTORE_DCX_BUILDER_H_
#define ZVMIG_DOCSTORE_DCX_BUILDER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/coding.h"
#include "docstore/dcx_format.h"

namespace zvmig::dcx {

inline std::string BuildDcx(const std::vector<std::string>& pages) {
  std::string out(HeaderLengthFor(pages.size()), '\0');
  EncodeFixed32(out.data() + kIdentifierOffset, kIdentifier);
  size_t offset = out.size();
  for (size_t i = 0; i < pages.size(); ++i) {
    EncodeFixed32(out.data() + SlotOffset(i + 1), static_cast<uint32_t>(offset));
    offset += pages[i].size();
  }
  for (const std::string& p : pages) out += p;
  return out;
}

}  // namespace zvmig::dcx

#endif  // ZVMIG_DOCSTORE_DCX_BUILDER_H_
