// Page images for the sample installation: 1-bit PCX pages (run-length encoded, version 5)
// drawn by code, and the DCX container that joins them into one document.
#ifndef ZVMIG_TOOLS_ZVMIG_SAMPLE_PCX_H_
#define ZVMIG_TOOLS_ZVMIG_SAMPLE_PCX_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "docstore/pcx_format.h"

namespace zvmig::sample {

// The PCX layout: docstore/pcx_format.h.
namespace pcx = ::zvmig::pcx;

// A 1-bit page: width x height pixels, a set pixel is black. Rows are packed 8 pixels a byte,
// most significant bit first, each row padded to an even byte count.
class Bitmap {
 public:
  Bitmap(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  void Set(int x, int y);
  bool Get(int x, int y) const;
  void FillRect(int x, int y, int w, int h);
  void Frame(int x, int y, int w, int h, int thickness);
  // Draws text in a 5x7 block font scaled by scale (digits, capital letters, blank, '-', '.',
  // ':', '/'; other characters leave a gap).
  void Text(int x, int y, const std::string& text, int scale);
  size_t bytesPerLine() const { return bytesPerLine_; }
  // Pixel rows, white as 0 bits (the PCX encoder inverts: a PCX 1-bit plane has white as 1).
  const std::vector<uint8_t>& rows() const { return bits_; }

 private:
  int width_;
  int height_;
  size_t bytesPerLine_;
  std::vector<uint8_t> bits_;
};

// The PCX file of a page, at dpi dots per inch.
std::string EncodePcx(const Bitmap& page, int dpi);

// A sample fax page: a frame, a heading line with title, the page number and dummy text lines
// whose lengths vary with seed.
Bitmap FaxPage(const std::string& title, int pageNumber, int pages, unsigned seed);

// A DCX document of the given PCX pages: the identifier, the page offsets, a zero entry, then
// the pages one after the other.
std::string EncodeDcx(const std::vector<std::string>& pcxPages);

}  // namespace zvmig::sample

#endif  // ZVMIG_TOOLS_ZVMIG_SAMPLE_PCX_H_
