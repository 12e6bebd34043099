// The kinds a migration's summary counts the files it wrote by, so that a plan made before the
// run and the run's own summary count alike.
#ifndef ZVMIG_TOOLS_ZVMIG_OUTPUT_KINDS_H_
#define ZVMIG_TOOLS_ZVMIG_OUTPUT_KINDS_H_

#include <string>

namespace zvmig::cli {

// A numbered document of the store.
inline constexpr const char* kDocumentKind = "document";

// True for the name the store gives a document's file: eight digits and .DCX.
bool IsDocumentName(const std::string& name);

// The kind of a file written as fileName in the folder parentName (names in any case):
// "document" for a numbered document in a FAX folder, "mail configuration" for WSRM.CFG and
// ASRM.CFG, "FOLDER.MAP", otherwise the extension upper-cased ("other" without one).
std::string OutputKind(const std::string& parentName, const std::string& fileName);

}  // namespace zvmig::cli

#endif  // ZVMIG_TOOLS_ZVMIG_OUTPUT_KINDS_H_
