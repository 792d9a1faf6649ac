#pragma once
// The Forth system's requests as they travel on the link: each call writes one request and
// reads its reply, field by field, in the order the server sends them.

#include "link.h"
#include "services.h"

namespace vxboard {

class LinkServices : public Services {
 public:
  // The server reads names, paths and commands into 128-byte buffers and leaves a longer
  // string on the link, out of step; the board never sends one.
  static constexpr size_t kMaxName = 127;

  explicit LinkServices(Link& link) : link_(link) {}

  void emit(uint8_t b) override;
  int32_t readKey() override;
  bool keyAvailable() override;
  void setCursor(int32_t row, int32_t column) override;
  void getCursor(int32_t& column, int32_t& row) override;
  void setAttributes(int32_t flags, int32_t background, int32_t foreground) override;
  int32_t columns() override;
  int32_t rows() override;

  OpenReply openFile(std::string_view name, int32_t access) override;
  OpenReply createFile(std::string_view name, int32_t access) override;
  int32_t closeFile(int32_t handle) override;
  int32_t flushFile(int32_t handle) override;
  LineReply readLine(int32_t handle, int32_t maximum) override;
  DataReply readFile(int32_t handle, int32_t count) override;
  int32_t writeFile(int32_t handle, const std::vector<uint8_t>& data) override;
  int32_t writeLine(int32_t handle, const std::vector<uint8_t>& data) override;
  int32_t deleteFile(std::string_view name) override;
  int32_t renameFile(std::string_view from, std::string_view to) override;
  int32_t runCommand(std::string_view command) override;
  int32_t runShell() override;
  int32_t changeDirectory(std::string_view path) override;
  TextReply getDirectory(int32_t maximum) override;
  TimeDate timeAndDate() override;
  long adapterCommands() override { return link_.channel().adapterCommands(); }
  TextReply errorText(int32_t code, int32_t maximum) override;

  GraphicsInfo initGraphics() override;
  void closeGraphics() override;
  void setPixel(int32_t colour, int32_t y, int32_t x) override;
  void drawLine(int32_t colour, int32_t y2, int32_t x2, int32_t y1, int32_t x1) override;
  void pixelRun(int32_t y, int32_t x, const std::vector<uint8_t>& colours) override;
  void setWriteMode(int32_t mode) override;
  void setPalette(const std::vector<uint8_t>& rgb) override;
  std::vector<uint8_t> getPalette(int32_t n) override;

  void stop(uint8_t code) override;

 private:
  TextReply readTextReply();
  OpenReply open(uint8_t function, std::string_view name, int32_t access);
  int32_t write(uint8_t function, int32_t handle, const std::vector<uint8_t>& data);
  int32_t nameRequest(uint8_t function, std::string_view name);

  Link& link_;
};

}  // namespace vxboard
