// Build step: turns the PC console fonts of the system into the glyph tables of the program.
//
//   make_glyphs OUTPUT.cpp FONT8x16.psf.gz FONT8x8.psf.gz
//
// Both fonts are PSF1 files (gzipped) with a Unicode table. Each of the 256 bytes of the PC's
// character set is looked up by the Unicode character of its code page 437 glyph; a glyph that
// the 8 x 8 font lacks is taken from the 8 x 16 font, its rows ORed in pairs. The output is a
// C++ source that defines the tables declared in graphics/glyph_font.h.

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/terminal/cp437.h"

namespace {

struct PsfFont {
  int height = 0;
  int count = 0;
  std::vector<uint8_t> glyphs;        // count * height bytes, one per row, bit 7 leftmost
  std::map<char32_t, int> byUnicode;  // the first glyph of each character
};

std::vector<uint8_t> readGzip(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) throw std::runtime_error("cannot open " + path);
  std::vector<uint8_t> data;
  uint8_t buf[8192];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) data.insert(data.end(), buf, buf + n);
  bool failed = n < 0;
  gzclose(f);
  if (failed) throw std::runtime_error("cannot read " + path);
  return data;
}

// PSF1: magic 0x36 0x04, mode (bit 0: 512 glyphs, bit 1: a Unicode table follows), bytes per
// glyph; then the glyphs; then for each glyph its 16-bit little-endian characters, 0xFFFE
// starting a sequence of several (skipped here) and 0xFFFF ending the glyph's entry.
PsfFont readPsf1(const std::string& path) {
  std::vector<uint8_t> d = readGzip(path);
  if (d.size() < 4 || d[0] != 0x36 || d[1] != 0x04)
    throw std::runtime_error(path + " is not a PSF1 font");
  PsfFont font;
  const int mode = d[2];
  font.height = d[3];
  font.count = (mode & 1) ? 512 : 256;
  if (!(mode & 2)) throw std::runtime_error(path + " has no Unicode table");
  size_t glyphBytes = static_cast<size_t>(font.count) * font.height;
  if (font.height == 0 || d.size() < 4 + glyphBytes)
    throw std::runtime_error(path + " is cut short");
  font.glyphs.assign(d.begin() + 4, d.begin() + 4 + static_cast<long>(glyphBytes));
  size_t i = 4 + glyphBytes;
  int glyph = 0;
  bool inSequence = false;
  while (glyph < font.count && i + 1 < d.size()) {
    char32_t c = d[i] | (d[i + 1] << 8);
    i += 2;
    if (c == 0xFFFF) {
      ++glyph;
      inSequence = false;
    } else if (c == 0xFFFE) {
      inSequence = true;
    } else if (!inSequence) {
      font.byUnicode.emplace(c, glyph);
    }
  }
  return font;
}

const uint8_t* find(const PsfFont& font, char32_t c) {
  auto it = font.byUnicode.find(c);
  if (it == font.byUnicode.end()) return nullptr;
  return font.glyphs.data() + static_cast<size_t>(it->second) * font.height;
}

void emitTable(FILE* out, const char* name, const std::vector<uint8_t>& rows, int height) {
  std::fprintf(out, "const uint8_t %s[256 * %d] = {\n", name, height);
  for (int b = 0; b < 256; ++b) {
    std::fprintf(out, "   ");
    for (int r = 0; r < height; ++r)
      std::fprintf(out, " 0x%02X,", rows[static_cast<size_t>(b) * height + r]);
    std::fprintf(out, "  // %02X\n", b);
  }
  std::fprintf(out, "};\n\n");
}

void run(const std::string& outPath, const std::string& path16, const std::string& path8) {
  PsfFont large = readPsf1(path16);
  PsfFont small = readPsf1(path8);
  if (large.height != 16) throw std::runtime_error(path16 + " does not have 16 rows");
  if (small.height != 8) throw std::runtime_error(path8 + " does not have 8 rows");

  std::vector<uint8_t> rows16(256 * 16), rows8(256 * 8);
  for (int b = 0; b < 256; ++b) {
    char32_t c = vx::cp437::glyphUnicode(static_cast<uint8_t>(b));
    const uint8_t* g16 = find(large, c);
    if (!g16) {
      char what[64];
      std::snprintf(what, sizeof what, " has no glyph for U+%04X (byte 0x%02X)",
                    static_cast<unsigned>(c), static_cast<unsigned>(b));
      throw std::runtime_error(path16 + what);
    }
    std::copy(g16, g16 + 16, rows16.begin() + b * 16);
    if (const uint8_t* g8 = find(small, c)) {
      std::copy(g8, g8 + 8, rows8.begin() + b * 8);
    } else {
      for (int r = 0; r < 8; ++r)
        rows8[static_cast<size_t>(b) * 8 + r] = g16[2 * r] | g16[2 * r + 1];
    }
  }

  FILE* out = std::fopen(outPath.c_str(), "w");
  if (!out) throw std::runtime_error("cannot write " + outPath);
  std::fprintf(out,
               "// Generated at build time by make_glyphs from\n//   %s\n//   %s\n"
               "// Do not edit.\n\n#include \"graphics/glyph_font.h\"\n\nnamespace vx {\n\n",
               path16.c_str(), path8.c_str());
  emitTable(out, "kGlyphs8x16", rows16, 16);
  emitTable(out, "kGlyphs8x8", rows8, 8);
  std::fprintf(out, "}  // namespace vx\n");
  if (std::fclose(out) != 0) throw std::runtime_error("cannot write " + outPath);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_glyphs OUTPUT.cpp FONT8x16.psf.gz FONT8x8.psf.gz\n");
    return 2;
  }
  try {
    run(argv[1], argv[2], argv[3]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_glyphs: %s\n", e.what());
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
