/*
 * Draws fax-like pages into a 1-bit bitmap and turns them into PCX bytes, which can then be joined
 * into a DCX document. FaxPage composes a page from the Bitmap drawing calls, and all of these end
 * in Set, so clipping at the page edge happens in that one place. EncodePcx reads the packed rows
 * directly and inverts them, because the bitmap stores black as 1 while the palette it writes has
 * 1 as white. Nothing here reads a clock or a random source, so equal arguments draw the same page
 * again.
 */
#include "tools/zvmig/sample_pcx.h"

#include <array>

#include "base/coding.h"
#include "docstore/dcx_builder.h"

namespace zvmig::sample {

namespace {

// A 5x7 block font: seven rows a glyph, the five low bits of each row, leftmost pixel highest.
struct Glyph {
  char c;
  std::array<uint8_t, 7> rows;
};
// In 'A' the top row 0x0E is 01110 in binary, so its three middle pixels are set. There are no
// small letters in the table because FindGlyph folds them to capitals before it searches.
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
};

// Returns null for a character without a glyph, the blank included; Text then draws nothing but
// still moves on.
const Glyph* FindGlyph(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const auto& g : kFont) {
    if (g.c == c) return &g;
  }
  return nullptr;
}

// Writes in place, so both bytes at offset at must already exist in s; EncodePcx sizes the header
// before its first call.
void Put16(std::string* s, size_t at, uint16_t v) {
  EncodeFixed16(reinterpret_cast<uint8_t*>(s->data()) + at, v);
}

}  // namespace

// Rounds the width up to 16 pixels to get an even byte count: 864 gives 879 / 16 * 2 = 108 bytes,
// and 17 gives 4. The size of bits_ uses bytesPerLine_, so that member must stay declared before
// it.
Bitmap::Bitmap(int width, int height)
    : width_(width),
      height_(height),
      bytesPerLine_(static_cast<size_t>((width + 15) / 16 * 2)),
      bits_(bytesPerLine_ * static_cast<size_t>(height), 0) {}

// Pixels off the page are dropped without a report, so shapes may hang over an edge. For x = 10
// the byte is 1 of the row and the mask 0x80 >> 2 = 0x20.
void Bitmap::Set(int x, int y) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  bits_[static_cast<size_t>(y) * bytesPerLine_ + static_cast<size_t>(x / 8)] |=
      static_cast<uint8_t>(0x80 >> (x % 8));
}

bool Bitmap::Get(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return false;
  return (bits_[static_cast<size_t>(y) * bytesPerLine_ + static_cast<size_t>(x / 8)] &
          (0x80 >> (x % 8))) != 0;
}

void Bitmap::FillRect(int x, int y, int w, int h) {
  for (int j = y; j < y + h; ++j) {
    for (int i = x; i < x + w; ++i) Set(i, j);
  }
}

// The four bars overlap at the corners, which does no harm because Set only ever turns bits on.
void Bitmap::Frame(int x, int y, int w, int h, int t) {
  FillRect(x, y, w, t);
  FillRect(x, y + h - t, w, t);
  FillRect(x, y, t, h);
  FillRect(x + w - t, y, t, h);
}

void Bitmap::Text(int x, int y, const std::string& text, int scale) {
  for (char c : text) {
    if (const Glyph* g = FindGlyph(c)) {
      for (int row = 0; row < 7; ++row) {
        for (int col = 0; col < 5; ++col) {
          // Column 0 tests 0x10, the highest of the five bits; each font pixel becomes a square of
          // scale by scale pixels.
          if (g->rows[static_cast<size_t>(row)] & (0x10 >> col)) {
            FillRect(x + col * scale, y + row * scale, scale, scale);
          }
        }
      }
    }
    // Five glyph columns and one blank column make the pitch, 24 pixels at scale 4. It also
    // applies to characters without a glyph, which is how a blank gets its width.
    x += 6 * scale;
  }
}

std::string EncodePcx(const Bitmap& page, int dpi) {
  std::string out(pcx::kHeaderSize, '\0');
  out[pcx::kManufacturerOffset] = static_cast<char>(pcx::kManufacturer);
  out[pcx::kVersionOffset] = static_cast<char>(pcx::kVersion);
  out[pcx::kEncodingOffset] = static_cast<char>(pcx::kEncodingRle);
  out[pcx::kBitsPerPixelOffset] = 1;
  Put16(&out, pcx::kXMinOffset, 0);
  Put16(&out, pcx::kYMinOffset, 0);
  // The maximum is the last pixel, not the size: a width of 864 is stored as 863. Sizes go into 16
  // bits, so a page must have at least one and at most 65535 pixels each way.
  Put16(&out, pcx::kXMaxOffset, static_cast<uint16_t>(page.width() - 1));
  Put16(&out, pcx::kYMaxOffset, static_cast<uint16_t>(page.height() - 1));
  Put16(&out, pcx::kHorizontalDpiOffset, static_cast<uint16_t>(dpi));
  Put16(&out, pcx::kVerticalDpiOffset, static_cast<uint16_t>(dpi));
  // Palette entry 0 black, entry 1 white: a 1 bit is a white pixel.
  for (size_t i = 0; i < 3; ++i) {
    // Entry 0 is black already from the zero fill of out; the 3 steps over its red, green and blue
    // bytes.
    out[pcx::kPaletteOffset + 3 + i] = static_cast<char>(0xFF);
  }
  out[pcx::kPlanesOffset] = 1;
  Put16(&out, pcx::kBytesPerLineOffset, static_cast<uint16_t>(page.bytesPerLine()));
  Put16(&out, pcx::kPaletteInfoOffset, 1);
  Put16(&out, pcx::kScreenWidthOffset, static_cast<uint16_t>(page.width()));
  Put16(&out, pcx::kScreenHeightOffset, static_cast<uint16_t>(page.height()));

  // Each scan line is encoded on its own: runs never cross a line.
  const auto& rows = page.rows();
  for (int y = 0; y < page.height(); ++y) {
    const uint8_t* line = rows.data() + static_cast<size_t>(y) * page.bytesPerLine();
    size_t i = 0;
    while (i < page.bytesPerLine()) {
      // The inversion also turns the unused padding bits at the end of a row into white.
      uint8_t b = static_cast<uint8_t>(~line[i]);
      size_t run = 1;
      // A run stops at the end of the line and at kMaxRun, the largest count that fits beside the
      // flag bits.
      while (i + run < page.bytesPerLine() && run < pcx::kMaxRun &&
             static_cast<uint8_t>(~line[i + run]) == b) {
        ++run;
      }
      // A single byte whose own top bits equal the flag would be read back as a count, so it is
      // written as a run of 1. A lone white byte, 0xFF, takes this path; a lone 0x3C is written
      // bare.
      if (run > 1 || (b & pcx::kRunFlag) == pcx::kRunFlag) {
        out += static_cast<char>(pcx::kRunFlag | run);
      }
      out += static_cast<char>(b);
      i += run;
    }
  }
  return out;
}

Bitmap FaxPage(const std::string& title, int pageNumber, int pages, unsigned seed) {
  constexpr int kWidth = 864;
  constexpr int kHeight = 1120;
  Bitmap page(kWidth, kHeight);
  page.Frame(24, 24, kWidth - 48, kHeight - 48, 3);
  page.Text(60, 60, title, 4);
  page.FillRect(60, 110, kWidth - 120, 4);
  page.Text(60, 140, "PAGE " + std::to_string(pageNumber) + " OF " + std::to_string(pages), 3);
  // Dummy text: bars of varying length, as a fax of typed lines looks from afar.
  unsigned state = seed * 2654435761u + static_cast<unsigned>(pageNumber);
  for (int line = 0; line < 40; ++line) {
    // The unsigned arithmetic wraps by definition, so the sequence repeats for the same seed and
    // page number. The low 8 bits are shifted away because they vary least in this kind of
    // generator. Lengths fall between 200 and 739, so a bar starting at 60 ends before the frame's
    // right side at 837.
    state = state * 1103515245u + 12345u;
    int length = 200 + static_cast<int>((state >> 8) % 540);
    page.FillRect(60, 200 + line * 22, length, 8);
  }
  return page;
}

std::string EncodeDcx(const std::vector<std::string>& pcxPages) {
  return dcx::BuildDcx(pcxPages);
}

}  // namespace zvmig::sample
