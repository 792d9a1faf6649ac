// A character device as the link: a USB or serial link adapter's tty, or the device of the
// Linux link driver for ISA boards (/dev/link0).
//
// The link driver is a thin layer over the adapter's registers, with habits of its own that
// shape this port (see its source, link-driver.c):
// - its requests are the registers: LINKREADABLE the input status, LINKWRITEABLE the output
//   status, LINKRESET the reset sequence;
// - a read returns only once every byte asked for has come, spinning in the kernel meanwhile,
//   and it loses the bytes it took when a signal ends it (it looks for one every 20 ms):
//   bytes are read one at a time, at the start of a request only when the input status says
//   one is waiting, and while the request says that more are on their way with plain reads,
//   each bounded by a timer's signal (a one-byte read loses nothing to it);
// - poll() says nothing about the device (it has no poll method): the waits look at the
//   status, at once for a moment after traffic and with sleeps after that (LookPace);
// - a read or write clears the flag that its requests check, so that every request after the
//   first transfer fails with ENODEV until the device is opened again: the port opens it
//   again then;
// - a write that the board does not take in time fails with EINVAL (and with EINTR when a
//   signal comes meanwhile), without saying how many bytes went: bytes are written one at a
//   time, and a byte that was refused stays in hand, as in the adapter's output register,
//   until the output status says the board can take it.

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "platform/link/link_transports.h"
#include "platform/link/look_pace.h"
#include "platform/link/stream_link.h"
#include "platform/system/exit.h"
#include "platform/system/signals.h"
#include "platform/system/stop.h"
#include "platform/system/wait.h"

namespace vx {

namespace {

// The link driver's requests. Its reset request was 2 until the driver's version for Linux 3
// (2014), where the kernel takes 2 for a request of its own (FIGETBSZ) that never reaches a
// device; it is 0x12 since.
constexpr unsigned long kLinkReset = 0x0012;
constexpr unsigned long kLinkResetBefore2014 = 0x0002;
constexpr unsigned long kLinkWriteable = 0x0004;
constexpr unsigned long kLinkReadable = 0x0008;

class DriverLinkPort : public LinkPort {
 public:
  DriverLinkPort(ScopedFd fd, std::string path, std::function<ScopedFd()> reopen)
      : fd_(std::move(fd)), path_(std::move(path)), reopen_(std::move(reopen)) {}

  std::span<const uint8_t> bufferedInput() override {
    if (!inputReady()) return {};
    return {&*in_, 1};
  }

  void consumeInput(size_t n) override {
    if (n == 0 || !in_) return;
    in_.reset();
    if (expected_ > 0) --expected_;
  }

  void expectInput(size_t n, size_t) override {
    if (n > expected_) expected_ = n;
  }

  // The driver's input status; a byte that it shows is read at once and held until taken. A
  // byte that the request in hand says is on its way is read without asking for the status.
  bool inputReady() {
    if (in_) return true;
    if (out_) sendHeld();
    if (expected_ > 0 && !out_ && monotonicMicros() >= distrustUntilUs_) return readExpected();
    if (request(kLinkReadable, "LINKREADABLE") != 1) return false;
    return readByte();
  }
  // A byte in hand is the adapter's output register still full.
  bool outputReady() { return !out_ || sendHeld(); }

  size_t writeOutputs(const uint8_t* data, size_t n) override {
    size_t i = 0;
    while (i < n && outputReady()) write(data[i++]);
    return i;
  }

  // The driver's reset request gives the whole pulse (about 400 ms); the register's other
  // writes have nothing to do.
  void writeReset(uint8_t value) override {
    if (!(value & 1)) return;
    in_.reset();
    out_.reset();
    expected_ = 0;
    int r = ask(kLinkReset);
    // A driver from before 2014 knows the request by its old number.
    if (r < 0 && errno == EINVAL) r = ask(kLinkResetBefore2014);
    if (r < 0) failed("reset request (LINKRESET)", errno);
  }

  // A byte that the board has not taken stays in hand, as in the adapter's output register;
  // the next transfer waits for it.
  bool flush(int) override {
    sendHeld();
    return true;
  }

  // Looks at the status with the sleeps that LookPace gives, as the device cannot be waited
  // on; a byte in hand goes out meanwhile, as the adapter would send it.
  void waitInput(int ms) override {
    waitFor([this] { return inputReady(); }, ms);
  }

  bool waitOutput(int ms) override {
    waitFor([this] { return outputReady(); }, ms);
    return true;
  }

  Watch watch() const override { return {.lookMs = pace_.sleepMs(monotonicMicros())}; }

 private:
  // A request, opening the device again first when a transfer has made its requests fail.
  // The result, or -1 with errno.
  int ask(unsigned long what) {
    if (used_ && faulty_) reopen();
    int r;
    do r = ::ioctl(fd_.get(), what, 0);
    while (r < 0 && errno == EINTR);
    if (r < 0 && errno == ENODEV && used_) {
      faulty_ = true;
      reopen();
      do r = ::ioctl(fd_.get(), what, 0);
      while (r < 0 && errno == EINTR);
    }
    return r;
  }

  template <typename Ready>
  void waitFor(Ready ready, int ms) {
    pace_.lookUntil(ready, ms, false, monotonicMicros, [](int sleep) { pauseMs(sleep); });
  }

  // One byte read; a signal that came just then took none, and the next look tries again.
  bool readByte() {
    uint8_t b = 0;
    ssize_t n = ::read(fd_.get(), &b, 1);
    used_ = true;
    if (n == 1) {
      in_ = b;
      pace_.moved(monotonicMicros());
      return true;
    }
    if (n < 0 && errno == EINTR) return false;
    failed("read", n < 0 ? errno : EIO);
  }

  // A byte that is on its way, read as soon as it comes. The driver's read gives up only on a
  // signal, which it looks for every 20 ms: a timer, armed again while the bytes keep coming,
  // sends one soon after kReadBoundMs. A read that the signal ended found the board silent
  // for that long: for a while the bytes are then found through the status, with the waits'
  // sleeps between the looks.
  bool readExpected() {
    const long long now = monotonicMicros();
    if (now - armedUs_ >= kRearmUs) {
      if (!signals::interruptAfterMs(kReadBoundMs + kRearmUs / 1000)) {
        distrustUntilUs_ = now + kDistrustUs;
        return false;
      }
      armedUs_ = now;
    }
    if (readByte()) return true;
    expected_ = 0;
    distrustUntilUs_ = monotonicMicros() + kDistrustUs;
    return false;
  }

  int request(unsigned long what, const char* name) {
    int r = ask(what);
    if (r < 0) failed((std::string("request ") + name).c_str(), errno);
    return r;
  }

  void reopen() {
    fd_.reset();  // closing it first: the driver lets one open at a time
    fd_ = reopen_();
    if (!fd_.valid())
      throw HostError("the link " + path_ + " could not be opened again: " + std::strerror(errno));
    used_ = false;
  }

  // Writes one byte; one that the board does not take in the driver's time (or that a signal
  // interrupted) stays in hand. Whether it went.
  bool write(uint8_t b) {
    out_.reset();
    ssize_t n = ::write(fd_.get(), &b, 1);
    used_ = true;
    if (n == 1) {
      // The board reads a reply before it sends more: no byte it was to send is still due.
      expected_ = 0;
      pace_.moved(monotonicMicros());
      return true;
    }
    if (n < 0 && errno != EINVAL && errno != EINTR) failed("write", errno);
    out_ = b;
    return false;
  }

  bool sendHeld() {
    if (!out_) return true;
    if (request(kLinkWriteable, "LINKWRITEABLE") != 1) return false;
    return write(*out_);
  }

  // A request that the device does not know at all (ENOTTY: the link driver refuses a
  // request of its own with EINVAL) means that the path is no link driver's device.
  [[noreturn]] void failed(const char* what, int error) {
    if (error == ENOTTY) throw HostError(notALinkDevice());
    throw HostError("the link " + path_ + " failed: " + what + ": " + std::strerror(error));
  }

  std::string notALinkDevice() const {
    struct stat st {};
    std::string is = "a file of an unknown kind";
    if (::fstat(fd_.get(), &st) == 0) {
      if (S_ISREG(st.st_mode)) is = "a regular file";
      if (S_ISFIFO(st.st_mode)) is = "a named pipe (two of them are fifo:IN,OUT)";
      if (S_ISSOCK(st.st_mode)) is = "a socket (a Unix-domain socket is unix:PATH)";
      if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))
        is = std::string(S_ISBLK(st.st_mode) ? "the block" : "the character") + " device " +
             std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    }
    return "the link " + path_ + " is neither a link driver's device nor a tty: it is " + is +
           "; VORLIX_LINK=/dev/... takes the Linux link driver's device (such as /dev/link0, "
           "the character device 24:0) or a USB or serial link adapter's tty (such as "
           "/dev/ttyUSB0)";
  }

  ScopedFd fd_;
  std::string path_;
  std::function<ScopedFd()> reopen_;
  bool used_ = false;    // a read or write since the device was opened
  bool faulty_ = false;  // the driver has shown that its requests then fail
  std::optional<uint8_t> in_, out_;
  size_t expected_ = 0;  // bytes the request in hand says the board is sending
  LookPace pace_;
  // The timer's signal comes between kReadBoundMs and kReadBoundMs + kRearmUs after an expected
  // byte's read began (it is armed for their sum, again once kRearmUs have passed since it was
  // last armed): a board silent for that long has stopped in the middle of its request.
  static constexpr int kReadBoundMs = 20;
  static constexpr long long kRearmUs = 10000;
  static constexpr long long kDistrustUs = 1000000;
  long long armedUs_ = -(1LL << 60);
  long long distrustUntilUs_ = 0;  // expected bytes are found through the status until then
};

ScopedFd openDevice(const std::string& path) {
  return ScopedFd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
}

}  // namespace

std::unique_ptr<LinkPort> openDeviceLink(const std::string& path,
                                         std::function<ScopedFd()> reopen) {
  ScopedFd owned = openDevice(path);
  if (!owned.valid()) throw HostError(linkSystemError("cannot open " + path));
  int fd = owned.get();
  termios t{};
  if (isatty(fd) && tcgetattr(fd, &t) == 0) {
    // A USB or serial link adapter: raw 8-bit bytes, no flow control.
    cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB | PARENB);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tcsetattr(fd, TCSANOW, &t);
    return std::make_unique<StreamLinkPort>(std::move(owned), ScopedFd(), path);
  }
  if (!reopen) reopen = [path] { return openDevice(path); };
  return std::make_unique<DriverLinkPort>(std::move(owned), path, std::move(reopen));
}

}  // namespace vx
