#pragma once
// What the Forth system asks of the server: one call per request it sends. LinkServices
// carries them over the link; tests put a fake in their place.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vxboard {

// Error codes the board itself gives when it cannot send a request at all.
inline constexpr int32_t kBufferTooSmall = -1001;

struct OpenReply {
  int32_t handle = 0;
  int32_t error = 0;
};

struct LineReply {
  std::string line;
  int32_t flag = 0;  // -1 a line (or piece of one) was read, 0 the end of the file
  int32_t error = 0;
};

struct DataReply {
  std::vector<uint8_t> data;
  int32_t error = 0;
};

struct TextReply {
  std::string text;
  int32_t error = 0;
};

struct TimeDate {
  int32_t seconds = 0, minutes = 0, hours = 0, day = 0, month = 0, year = 0;
};

struct GraphicsInfo {
  int32_t maxX = -1, maxY = -1, colours = 0;
};

class Services {
 public:
  virtual ~Services() = default;

  // Terminal output and keys.
  virtual void emit(uint8_t b) = 0;
  virtual int32_t readKey() = 0;
  virtual bool keyAvailable() = 0;
  virtual void setCursor(int32_t row, int32_t column) = 0;
  virtual void getCursor(int32_t& column, int32_t& row) = 0;
  virtual void setAttributes(int32_t flags, int32_t background, int32_t foreground) = 0;
  virtual int32_t columns() = 0;
  virtual int32_t rows() = 0;

  // Files, commands, directories and the clock.
  virtual OpenReply openFile(std::string_view name, int32_t access) = 0;
  virtual OpenReply createFile(std::string_view name, int32_t access) = 0;
  virtual int32_t closeFile(int32_t handle) = 0;
  virtual int32_t flushFile(int32_t handle) = 0;
  virtual LineReply readLine(int32_t handle, int32_t maximum) = 0;
  virtual DataReply readFile(int32_t handle, int32_t count) = 0;
  virtual int32_t writeFile(int32_t handle, const std::vector<uint8_t>& data) = 0;
  virtual int32_t writeLine(int32_t handle, const std::vector<uint8_t>& data) = 0;
  virtual int32_t deleteFile(std::string_view name) = 0;
  virtual int32_t renameFile(std::string_view from, std::string_view to) = 0;
  virtual int32_t runCommand(std::string_view command) = 0;
  virtual int32_t runShell() = 0;
  virtual int32_t changeDirectory(std::string_view path) = 0;
  virtual TextReply getDirectory(int32_t maximum) = 0;
  virtual TimeDate timeAndDate() = 0;
  // The link adapter's commands so far (0 without an adapter), for benchmarks.
  virtual long adapterCommands() { return 0; }
  virtual TextReply errorText(int32_t code, int32_t maximum) = 0;

  // Graphics. y counts upward from the bottom edge.
  virtual GraphicsInfo initGraphics() = 0;
  virtual void closeGraphics() = 0;
  virtual void setPixel(int32_t colour, int32_t y, int32_t x) = 0;
  virtual void drawLine(int32_t colour, int32_t y2, int32_t x2, int32_t y1, int32_t x1) = 0;
  virtual void pixelRun(int32_t y, int32_t x, const std::vector<uint8_t>& colours) = 0;
  virtual void setWriteMode(int32_t mode) = 0;
  virtual void setPalette(const std::vector<uint8_t>& rgb) = 0;
  virtual std::vector<uint8_t> getPalette(int32_t n) = 0;

  // Ends the server with an exit code.
  virtual void stop(uint8_t code) = 0;
};

}  // namespace vxboard
