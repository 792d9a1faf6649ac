#pragma once
// Snapshots of the graphics screen as paletted PNG files (VORLIX_SNAPSHOT).

#include <string>

#include "platform/video/graphics_screen.h"

namespace vx {

class Console;

class PngSnapshot : public SnapshotWriter {
 public:
  // Failures to write are reported on standard error through the console.
  PngSnapshot(std::string path, Console& console) : path_(std::move(path)), console_(console) {}
  // Replaces the file at once (written beside it, then renamed), so that a reader never
  // sees half a picture.
  void write(const Frame& frame, const Dac& dac) override;

 private:
  std::string path_;
  Console& console_;
};

// Writes the frame as it shows to a PNG file; false with the reason in `error`.
bool writePng(const std::string& path, const Frame& frame, const Dac& dac, std::string& error);

}  // namespace vx
