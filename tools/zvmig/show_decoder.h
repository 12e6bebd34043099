// Decoders for `zvmig show`: each file format the library reads or writes registers one. The
// show command picks the first decoder whose Matches accepts the file (by name and content)
// and prints what it decodes as readable text, or as JSON with --json.
//
// Decoders read bytes, never the library: they use the format layout headers (constexpr
// offsets and the little-endian helpers), so what they show is an independent reading.
#ifndef ZVMIG_TOOLS_ZVMIG_SHOW_DECODER_H_
#define ZVMIG_TOOLS_ZVMIG_SHOW_DECODER_H_

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zvmig::cli {

struct ShowInput {
  std::string path;            // as given on the command line
  std::string baseName;        // upper-cased file name without folders
  std::vector<uint8_t> bytes;  // the whole file
};

struct ShowDecoder {
  std::string format;  // short name, e.g. "dbf", "fax-seq"
  int priority = 0;    // higher is tried first (specific formats over generic ones)
  bool (*matches)(const ShowInput& in);
  // Decodes into a JSON value: an object whose "format" member names the format. Problems in
  // the file (a truncated record, a count that lies) go into "warnings" (an array of texts);
  // decoding never reads past the bytes.
  nlohmann::json (*decode)(const ShowInput& in);
  // Optional: readable text. When null, the JSON value is printed in a generic indented form.
  std::string (*text)(const nlohmann::json& decoded) = nullptr;
};

std::vector<ShowDecoder>& ShowRegistry();

struct ShowRegistrar {
  explicit ShowRegistrar(ShowDecoder d) { ShowRegistry().push_back(std::move(d)); }
};

#define ZVMIG_SHOW_CONCAT2(a, b) a##b
#define ZVMIG_SHOW_CONCAT(a, b) ZVMIG_SHOW_CONCAT2(a, b)
#define ZVMIG_SHOW_DECODER(...)                         \
  static ::zvmig::cli::ShowRegistrar ZVMIG_SHOW_CONCAT( \
      zvmigShow_, __LINE__)(::zvmig::cli::ShowDecoder __VA_ARGS__)

}  // namespace zvmig::cli

#endif  // ZVMIG_TOOLS_ZVMIG_SHOW_DECODER_H_
