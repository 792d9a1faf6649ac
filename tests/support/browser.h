#pragma once
// A headless Chromium driven through tests/browser/driver.mjs (puppeteer-core on Node), for
// the tests of the web screen: it opens the page, reads its canvas and types keys in it.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vx::test {

class Browser {
 public:
  Browser();  // starts the driver when Node, Chromium and the modules are there
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Empty when the browser can be driven, else what is missing.
  const std::string& missing() const { return missing_; }

  // One command of the driver and its answer (a line of JSON); empty on a timeout.
  std::string command(const std::string& line, int timeoutMs = 30000);

  struct Canvas {
    int width = 0, height = 0, frames = 0, zoom = 0;
    std::vector<uint8_t> rgba;
    std::string error;
    uint8_t at(int x, int y, int channel) const {
      return rgba[(static_cast<size_t>(y) * width + x) * 4 + channel];
    }
  };
  Canvas canvas();

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
  std::string missing_;
};

// A field of a flat JSON object: a number, true or false as it is written, a string without
// its quotes (no escapes); empty when it is not there.
std::string jsonField(const std::string& json, const std::string& name);

// Whether the tests run under CI (CI=true), where a test that cannot run must fail.
bool underCi();

}  // namespace vx::test

// Skips the test when no browser can be driven, or fails it under CI.
#define VX_REQUIRE_BROWSER(browser)                                               \
  do {                                                                            \
    if (!(browser).missing().empty()) {                                           \
      if (::vx::test::underCi()) FAIL() << "no browser: " << (browser).missing(); \
      GTEST_SKIP() << "no browser: " << (browser).missing();                      \
    }                                                                             \
  } while (0)
