// `zvmig show` for the two formats the library reads that no other decoder covers: PCX page
// images (read when a transmit document is assembled) and CAS event files (whose two words
// become a transmit entry's event values).
#include <string>

#include "base/coding.h"
#include "common/format_problem.h"
#include "docstore/event_file_format.h"
#include "tools/zvmig/sample_pcx.h"
#include "tools/zvmig/show_decoder.h"
#include "tools/zvmig/show_util.h"

namespace zvmig::cli {
namespace {

namespace pcx = sample::pcx;

bool MatchesPcx(const ShowInput& in) {
  // The size test must come first, as the tests after it read header bytes. DecodePcx has no
  // bounds check of its own and relies on this one, so it must only be given input that matched.
  // Name and content both have to agree here, unlike the fax directory decoders, where a name can
  // be enough.
  return in.bytes.size() >= pcx::kHeaderSize &&
         in.bytes[pcx::kManufacturerOffset] == pcx::kManufacturer &&
         in.bytes[pcx::kEncodingOffset] <= 1 && EndsWith(in.baseName, ".PCX");
}

nlohmann::json DecodePcx(const ShowInput& in) {
  const uint8_t* b = in.bytes.data();
  // Held as int so that an inverted window gives a zero or negative size instead of wrapping
  // round.
  int xMin = DecodeFixed16(b + pcx::kXMinOffset), yMin = DecodeFixed16(b + pcx::kYMinOffset);
  int xMax = DecodeFixed16(b + pcx::kXMaxOffset), yMax = DecodeFixed16(b + pcx::kYMaxOffset);
  // Both window edges belong to the image, hence the + 1: columns 0 to 1727 make a width of 1728.
  // Each inner pair that starts with a string becomes a key and its value, while the two dpi
  // numbers become an array, horizontal first.
  nlohmann::json j = {
      {"format", "pcx"},
      {"bytes", in.bytes.size()},
      {"version", b[pcx::kVersionOffset]},
      {"encoding", b[pcx::kEncodingOffset] == pcx::kEncodingRle ? "rle" : "none"},
      {"bitsPerPixel", b[pcx::kBitsPerPixelOffset]},
      {"planes", b[pcx::kPlanesOffset]},
      {"width", xMax - xMin + 1},
      {"height", yMax - yMin + 1},
      {"dpi",
       {DecodeFixed16(b + pcx::kHorizontalDpiOffset), DecodeFixed16(b + pcx::kVerticalDpiOffset)}},
      {"bytesPerLine", DecodeFixed16(b + pcx::kBytesPerLineOffset)},
      {"warnings", nlohmann::json::array()}};
  // Equal edges are valid and mean one pixel. With xMin 10, an xMax of 9 gives width 0 and an xMax
  // of 5 gives -4; both are reported but still shown.
  if (xMax < xMin || yMax < yMin) j["warnings"].push_back("image window is empty or inverted");
  return j;
}

std::string PcxText(const nlohmann::json& j) {
  return "PCX page: " + std::to_string(j["width"].get<int>()) + "x" +
         std::to_string(j["height"].get<int>()) + ", " +
         std::to_string(j["bitsPerPixel"].get<int>()) + " bit x " +
         std::to_string(j["planes"].get<int>()) + " plane(s), " +
         std::to_string(j["dpi"][0].get<int>()) + " dpi, " + j["encoding"].get<std::string>() +
         ", " + std::to_string(j["bytes"].get<size_t>()) + " bytes\n";
}

bool MatchesEventFile(const ShowInput& in) {
  return EndsWith(in.baseName, ".EVT") && in.bytes.size() >= event_file::kMinimumSize;
}

nlohmann::json DecodeEventFile(const ShowInput& in) {
  event_file::EventValues v;
  nlohmann::json warnings = nlohmann::json::array();
  // The callback appends to the local array while the reader runs, so the result, which copies
  // that array, has to be built afterwards.
  event_file::ReadEventValues(in.bytes.data(), in.bytes.size(), &v,
                              [&](const FormatProblem& p) { warnings.push_back(ProblemLine(p)); });
  return {{"format", "cas-event"},
          {"bytes", in.bytes.size()},
          {"firstEvent", v.first},
          {"secondEvent", v.second},
          {"firstEventOffset", event_file::kFirstValueOffset},
          {"secondEventOffset", event_file::kSecondValueOffset},
          {"warnings", warnings}};
}

std::string EventFileText(const nlohmann::json& j) {
  return "CAS event file, " + std::to_string(j["bytes"].get<size_t>()) +
         " bytes: first event value " + std::to_string(j["firstEvent"].get<int>()) + " (offset " +
         std::to_string(j["firstEventOffset"].get<int>()) + "), second event value " +
         std::to_string(j["secondEvent"].get<int>()) + " (offset " +
         std::to_string(j["secondEventOffset"].get<int>()) + ")\n";
}

}  // namespace

ZVMIG_SHOW_DECODER({"pcx", 40, MatchesPcx, DecodePcx, PcxText});
ZVMIG_SHOW_DECODER({"cas-event", 40, MatchesEventFile, DecodeEventFile, EventFileText});

}  // namespace zvmig::cli
