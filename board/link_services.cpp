/*
 * Carries out each board service as an exchange over the link: a request header, its arguments,
 * then the reply fields if there are any. Replies carry no tag saying which request they answer,
 * so each method must send and read exactly the fields of its function, in wire order. One field
 * too few or too many would shift every later reply. The file, name and text requests share open,
 * write, nameRequest and readTextReply.
 */
#include "link_services.h"

namespace vxboard {

namespace {
// Function codes of the three service classes.
enum Term : uint8_t {
  kReadKey = 0,
  kSetCursor = 1,
  kGetCursor = 2,
  kSetAttributes = 3,
  kColumns = 4,
  kRows = 5,
  kKeyAvailable = 17,
};
// Codes are unique only within a class: 1 is kRunCommand here, kSetCursor in Term and
// kInitGraphics in User, so each must go out with its own class byte.
enum Exe : uint8_t {
  kOpen = 0,
  kRunCommand = 1,
  kRunShell = 2,
  kDelete = 3,
  kFlush = 5,
  kCreate = 6,
  kClose = 7,
  kReadLine = 8,
  kRename = 11,
  kReadFile = 13,
  kWriteFile = 14,
  kWriteLine = 16,
  kTimeDate = 18,
  kChangeDirectory = 19,
  kGetDirectory = 20,
  kErrorText = 25,
};
enum User : uint8_t {
  kPixelRun = 0,
  kInitGraphics = 1,
  kCloseGraphics = 5,
  kSetPixel = 6,
  kDrawLine = 7,
  kWriteMode = 9,
  kSetPalette = 10,
  kGetPalette = 11,
};

// The most data bytes one read file reply carries.
constexpr int32_t kMaxRead = 2000;
}  // namespace

void LinkServices::emit(uint8_t b) { link_.terminal(b); }

int32_t LinkServices::readKey() {
  link_.request(kTerm, kReadKey);
  return link_.readWord();
}

bool LinkServices::keyAvailable() {
  link_.request(kTerm, kKeyAvailable);
  return link_.readWord() != 0;
}

void LinkServices::setCursor(int32_t row, int32_t column) {
  link_.request(kTerm, kSetCursor);
  link_.word(row);
  link_.word(column);
}

// The reply gives the column first, the reverse of the order setCursor sends.
void LinkServices::getCursor(int32_t& column, int32_t& row) {
  link_.request(kTerm, kGetCursor);
  column = link_.readWord();
  row = link_.readWord();
}

void LinkServices::setAttributes(int32_t flags, int32_t background, int32_t foreground) {
  link_.request(kTerm, kSetAttributes);
  link_.word(flags);
  link_.word(background);
  link_.word(foreground);
}

int32_t LinkServices::columns() {
  link_.request(kTerm, kColumns);
  return link_.readWord();
}

int32_t LinkServices::rows() {
  link_.request(kTerm, kRows);
  return link_.readWord();
}

OpenReply LinkServices::open(uint8_t function, std::string_view name, int32_t access) {
  // Refused before anything is sent, so the link stays in step; the caller gets handle 0 and
  // kBufferTooSmall, just as if a reply had said so.
  if (name.size() > kMaxName) return {0, kBufferTooSmall};
  link_.request(kExe, function);
  link_.string(name);
  link_.word(access);
  OpenReply r;
  r.handle = link_.readWord();
  r.error = link_.readWord();
  return r;
}

OpenReply LinkServices::openFile(std::string_view name, int32_t access) {
  return open(kOpen, name, access);
}

OpenReply LinkServices::createFile(std::string_view name, int32_t access) {
  return open(kCreate, name, access);
}

int32_t LinkServices::closeFile(int32_t handle) {
  link_.request(kExe, kClose);
  link_.word(handle);
  return link_.readWord();
}

int32_t LinkServices::flushFile(int32_t handle) {
  link_.request(kExe, kFlush);
  link_.word(handle);
  return link_.readWord();
}

LineReply LinkServices::readLine(int32_t handle, int32_t maximum) {
  link_.request(kExe, kReadLine);
  link_.word(handle);
  link_.word(maximum);
  LineReply r;
  // The line, flag and error are all read even when the error is not zero, since the next reply
  // starts right after them.
  r.line = link_.readString();
  r.flag = link_.readWord();
  r.error = link_.readWord();
  return r;
}

DataReply LinkServices::readFile(int32_t handle, int32_t count) {
  link_.request(kExe, kReadFile);
  link_.word(handle);
  link_.word(count);
  int32_t n = link_.readWord();
  // The count decides how many bytes are read next, so it is checked first. The limit is the fixed
  // 2000, not the count asked for; a shorter reply is normal and r.data takes its size.
  if (n < 0 || n > kMaxRead)
    throw ProtocolError("read file replied " + std::to_string(n) + " bytes");
  DataReply r;
  r.data = link_.readBytes(static_cast<size_t>(n));
  r.error = link_.readWord();
  return r;
}

// Shared by writeFile and writeLine, which differ only in the function code. Empty data still
// sends its zero length and gets a reply.
int32_t LinkServices::write(uint8_t function, int32_t handle, const std::vector<uint8_t>& data) {
  link_.request(kExe, function);
  link_.word(handle);
  link_.word(static_cast<int32_t>(data.size()));
  link_.bytes(data.data(), data.size());
  return link_.readWord();
}

int32_t LinkServices::writeFile(int32_t handle, const std::vector<uint8_t>& data) {
  return write(kWriteFile, handle, data);
}

int32_t LinkServices::writeLine(int32_t handle, const std::vector<uint8_t>& data) {
  return write(kWriteLine, handle, data);
}

// Serves the requests that take one string and answer with one word: delete, run command and
// change directory. An overlong name returns kBufferTooSmall without touching the link.
int32_t LinkServices::nameRequest(uint8_t function, std::string_view name) {
  if (name.size() > kMaxName) return kBufferTooSmall;
  link_.request(kExe, function);
  link_.string(name);
  return link_.readWord();
}

int32_t LinkServices::deleteFile(std::string_view name) { return nameRequest(kDelete, name); }

int32_t LinkServices::renameFile(std::string_view from, std::string_view to) {
  // Both names are tested before the header goes out, because a request cannot be abandoned
  // halfway: the server would take whatever followed as the missing string.
  if (from.size() > kMaxName || to.size() > kMaxName) return kBufferTooSmall;
  link_.request(kExe, kRename);
  link_.string(from);
  link_.string(to);
  return link_.readWord();
}

int32_t LinkServices::runCommand(std::string_view command) {
  return nameRequest(kRunCommand, command);
}

int32_t LinkServices::runShell() {
  link_.request(kExe, kRunShell);
  return link_.readWord();
}

int32_t LinkServices::changeDirectory(std::string_view path) {
  return nameRequest(kChangeDirectory, path);
}

// A text and its error code, the reply of get directory and error text.
TextReply LinkServices::readTextReply() {
  TextReply r;
  r.text = link_.readString();
  r.error = link_.readWord();
  return r;
}

TextReply LinkServices::getDirectory(int32_t maximum) {
  link_.request(kExe, kGetDirectory);
  link_.word(maximum);
  return readTextReply();
}

TimeDate LinkServices::timeAndDate() {
  link_.request(kExe, kTimeDate);
  TimeDate t;
  // Separate statements fix the order of the reads: seconds come first and the year last.
  t.seconds = link_.readWord();
  t.minutes = link_.readWord();
  t.hours = link_.readWord();
  t.day = link_.readWord();
  t.month = link_.readWord();
  t.year = link_.readWord();
  return t;
}

TextReply LinkServices::errorText(int32_t code, int32_t maximum) {
  link_.request(kExe, kErrorText);
  link_.word(code);
  link_.word(maximum);
  return readTextReply();
}

GraphicsInfo LinkServices::initGraphics() {
  link_.request(kUser, kInitGraphics);
  GraphicsInfo g;
  g.maxX = link_.readWord();
  g.maxY = link_.readWord();
  g.colours = link_.readWord();
  return g;
}

// Like the drawing requests below, this has no reply to read, so a failure cannot be reported
// here.
void LinkServices::closeGraphics() { link_.request(kUser, kCloseGraphics); }

void LinkServices::setPixel(int32_t colour, int32_t y, int32_t x) {
  link_.request(kUser, kSetPixel);
  link_.word(colour);
  link_.word(y);
  link_.word(x);
}

// The second end point goes before the first, and y before x within each; all five arguments share
// a type, so a swapped pair would compile unnoticed.
void LinkServices::drawLine(int32_t colour, int32_t y2, int32_t x2, int32_t y1, int32_t x1) {
  link_.request(kUser, kDrawLine);
  link_.word(colour);
  link_.word(y2);
  link_.word(x2);
  link_.word(y1);
  link_.word(x1);
}

void LinkServices::pixelRun(int32_t y, int32_t x, const std::vector<uint8_t>& colours) {
  link_.request(kUser, kPixelRun);
  link_.word(y);
  link_.word(x);
  // The length tells the server where the run ends and terminal output or the next request begins.
  link_.word(static_cast<int32_t>(colours.size()));
  link_.bytes(colours.data(), colours.size());
}

void LinkServices::setWriteMode(int32_t mode) {
  link_.request(kUser, kWriteMode);
  link_.word(mode);
}

void LinkServices::setPalette(const std::vector<uint8_t>& rgb) {
  link_.request(kUser, kSetPalette);
  // The length counts bytes, not palette entries.
  link_.word(static_cast<int32_t>(rgb.size()));
  link_.bytes(rgb.data(), rgb.size());
}

std::vector<uint8_t> LinkServices::getPalette(int32_t n) {
  link_.request(kUser, kGetPalette);
  link_.word(n);
  // The reply is bare data with no length or error, so n itself says how many bytes to take. A
  // negative n would turn into a huge size_t, hence the test; zero or less reads nothing.
  return link_.readBytes(n > 0 ? static_cast<size_t>(n) : 0);
}

// The code takes the place of a function code, giving three bytes in all. No reply is read that
// would push them out, so the flush is needed; it throws LinkClosed if the channel fails.
void LinkServices::stop(uint8_t code) {
  link_.byte(Link::kEscape);
  link_.byte(kStop);
  link_.byte(code);
  link_.flush();
}

}  // namespace vxboard
