/*
 * Writes the indexed frame as a paletted PNG: the pixel bytes go to libpng unchanged, and the DAC
 * colours become the colour table. PngSnapshot::write has writePng fill a ".part" name and renames
 * it over the target only on success. A failure at either step removes the ".part" file and is
 * reported once on the console.
 */
#include "platform/video/png_snapshot.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/terminal/console.h"
#include "platform/terminal/shown_text.h"

namespace vx {

bool writePng(const std::string& path, const Frame& frame, const Dac& dac, std::string& error) {
  // libpng reads the pixels through a bare pointer, so a short buffer must be refused here.
  // Widening before the multiplication keeps the product from overflowing int.
  if (frame.width <= 0 || frame.height <= 0 ||
      frame.pixels.size() < static_cast<size_t>(frame.width) * frame.height) {
    error = "no graphics screen";
    return false;
  }
  auto shown = shownColours(frame, dac);
  uint8_t colourMap[256 * 3];
  for (int c = 0; c < 256; ++c) {
    colourMap[3 * c] = Dac::to8Bit(shown[c].red);
    colourMap[3 * c + 1] = Dac::to8Bit(shown[c].green);
    colourMap[3 * c + 2] = Dac::to8Bit(shown[c].blue);
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(frame.width);
  image.height = static_cast<png_uint_32>(frame.height);
  image.format = PNG_FORMAT_RGB_COLORMAP;
  image.colormap_entries = static_cast<png_uint_32>(frame.colours());
  if (!png_image_write_to_file(&image, path.c_str(), 0, frame.pixels.data(), frame.width,
                               colourMap)) {
    error = image.message;
    png_image_free(&image);
    return false;
  }
  return true;
}

void PngSnapshot::write(const Frame& frame, const Dac& dac) {
  std::string temporary = path_ + ".part";
  std::string error;
  if (writePng(temporary, frame, dac, error)) {
    if (std::rename(temporary.c_str(), path_.c_str()) == 0) return;
    // errno is read before std::remove, which may overwrite it.
    error = std::strerror(errno);
  }
  std::remove(temporary.c_str());
  console_.writeError("VORLIX_SNAPSHOT: cannot write " + shownText(path_) + ": " +
                      shownText(error) + "\n");
}

}  // namespace vx
