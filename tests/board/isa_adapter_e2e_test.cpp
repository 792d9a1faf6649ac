// The real server on the ISA link adapter, with a register model of the adapter behind its
// port layer and the board simulator behind the adapter (tests/models/isa_adapter_server.cpp):
// the reset pulse, the boot and a session, on the adapter's registers alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/server_process.h"

namespace vx::test {
namespace {

const std::string kDemo = std::string(VORLIX_SOURCE_DIR) + "/demo";
const std::string kBoard = VORLIX_BOARD_BIN;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Adapter {
  TempDir dir;
  ServerOptions server(std::vector<std::string> args, const std::string& afterReset,
                       const std::string& address, const std::string& lateUs) {
    ServerOptions o;
    o.program = VORLIX_ISA_MODEL;
    o.link = false;
    o.args = std::move(args);
    o.env = {{"VORLIX_LINK", "b004"},
             {"VORLIX_ISA_BOARD", kBoard + " --no-boot"},  // Forth has run since before
             {"VORLIX_ISA_BOARD_AFTER_RESET", afterReset},
             {"VORLIX_ISA_ADDRESS", address},
             {"VORLIX_ISA_LATE_US", lateUs},
             {"VORLIX_ISA_LOG", dir.file("adapter.log")},
             // The test reads the model's standard error for its complaints: LeakSanitizer's
             // exit-time scan of a sanitized build, which on a loaded machine sometimes says
             // it could not stop a thread, has no place there.
             {"ASAN_OPTIONS", "detect_leaks=0"}};
    return o;
  }
  std::string log() const { return dir.read("adapter.log"); }
};

// The server resets the board through the adapter's reset register and boots it, at the
// addresses the options give, with a board that answers at once and one that answers each
// byte late (after the wait's first looks, so that it sleeps).
TEST(IsaAdapter, TheServerResetsBootsAndServesTheBoardThroughTheRegisters) {
  const struct {
    std::vector<std::string> options;
    const char* address;
    const char* lateUs;
  } cases[] = {
      {{}, "0x150,0x160", "0"},
      {{"-p", "200"}, "0x200,0x210", "3000"},
      {{"-p", "340", "-s", "300"}, "0x340,0x300", "150"},
  };
  for (const auto& c : cases) {
    Adapter adapter;
    std::vector<std::string> args = c.options;
    for (const char* a : {"-d", kDemo.c_str(), "-r", "1", "2", "+", "."}) args.push_back(a);
    ServerOptions o = adapter.server(args, kBoard, c.address, c.lateUs);
    o.stdinText = "BYE\r";
    ServerProcess s(o);
    EXPECT_EQ(s.waitExit(30000), 0) << c.address << "\n" << s.output() << s.errors();
    EXPECT_NE(s.output().find("Booting Vorlix...\nVorlix Forth on the board simulator "
                              "(transputer type 0, vx4fde__.x)"),
              std::string::npos)
        << c.address << "\n"
        << s.output();
    EXPECT_NE(s.output().find("1 2 + . 3  ok\r\nBYE "), std::string::npos) << s.output();
    EXPECT_EQ(s.output().find("<timeout>"), std::string::npos) << s.output();
    EXPECT_EQ(s.errors(), "") << c.address;  // the model saw nothing an adapter would not take
    EXPECT_EQ(count(adapter.log(), "reset\n"), 1u) << c.address << "\n" << adapter.log();
  }
}

// A board that never answers the booter: the wait for the reply times out on the input status.
TEST(IsaAdapter, ABoardThatNeverAnswersTheBooterTimesOut) {
  Adapter adapter;
  ServerOptions o = adapter.server({"-d", kDemo, "-r"}, "cat >/dev/null", "0x150,0x160", "0");
  ServerProcess s(o);
  EXPECT_EQ(s.waitExit(10000), 1) << s.output();
  EXPECT_NE(s.output().find("<timeout>"), std::string::npos) << s.output();
  EXPECT_NE(s.errors().find("error: Booter program doesnot report its transputer type\nvorlix: "
                            "the board did not answer the booter: check that it is powered and "
                            "its link connected, and that the link adapter's ports are the "
                            "ones given (/p 150, /s 160); a Vorlix system that is running "
                            "already is re-connected to without /r and /b\n"),
            std::string::npos)
      << s.output() << s.errors();
}

}  // namespace
}  // namespace vx::test
