#pragma once
// Reading a PNG file back as plain RGB pixels, for the tests of what the screen showed.

#include <png.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vx::test {

struct RgbImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  std::string error;  // empty when the file was read

  using Pixel = std::array<int, 3>;
  Pixel at(int x, int y) const {
    size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

inline RgbImage readPng(const std::string& path) {
  RgbImage out;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    out.error = image.message;
    return out;
  }
  image.format = PNG_FORMAT_RGB;
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
    out.error = image.message;
    out.rgb.clear();
    return out;
  }
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  return out;
}

}  // namespace vx::test
