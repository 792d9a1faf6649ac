// Names found whatever their case, seen from the board through the real binary, in a small
// directory (listed at every lookup) and in a large one (whose names the server keeps after
// the first): both answer the same, and every name that another process makes, removes or
// renames behind the server's back, however quickly after the last, is seen at once.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "services/exe_client.h"
#include "support/server_process.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

// One step: a change made by this process (or none), then a request of the board with the
// reply it must get.
struct Step {
  const char* what;
  std::function<void(const std::string& dir)> change;
  std::function<std::string(ExeClient&)> request;
  std::string reply;
};

// The open of a name for reading: its error code and what it holds.
std::string opened(ExeClient& exe, const std::string& name) {
  Opened f = exe.open(name, 3);
  if (f.error != 0) return std::to_string(f.error);
  std::string data = exe.read(f.handle, 100).data;
  exe.close(f.handle);
  return "0 " + data;
}

void put(const std::string& path, const std::string& content) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fputs(content.c_str(), f);
  std::fclose(f);
}

TEST(CaseBlindLookup, SmallAndLargeDirectoriesSeeEveryChangeAtOnce) {
  TempDir dir;
  for (auto [name, count] : {std::pair{"small", 10}, std::pair{"large", 3000}}) {
    fs::create_directories(dir.file(name));
    for (int i = 0; i < count; ++i) put(dir.file(name) + "/f" + std::to_string(i) + ".dat", "");
    put(dir.file(name) + "/alpha.txt", "alpha");
    put(dir.file(name) + "/beta.txt", "beta");
  }
  fs::create_directories(dir.file("elsewhere"));
  fs::create_directories(dir.file("inst"));

  auto open = [](std::string name) { return [name](ExeClient& exe) { return opened(exe, name); }; };
  auto none = [](const std::string&) {};
  const std::vector<Step> steps = {
      {"a name in another case", none, open("ALPHA.TXT"), "0 alpha"},
      {"made behind the server's back", [](auto& d) { put(d + "/Made.txt", "made"); },
       open("MADE.TXT"), "0 made"},
      {"removed behind its back", [](auto& d) { fs::remove(d + "/alpha.txt"); }, open("ALPHA.TXT"),
       "2"},
      {"renamed behind its back: the old name",
       [](auto& d) { fs::rename(d + "/beta.txt", d + "/Gamma.txt"); }, open("BETA.TXT"), "2"},
      {"renamed behind its back: the new name", none, open("gamma.TXT"), "0 beta"},
      {"made again in another case", [](auto& d) { put(d + "/ALPHA.txt", "upper"); },
       open("alpha.TXT"), "0 upper"},
      {"two that fold alike: the first in byte order",
       [](auto& d) { put(d + "/alpha.TXT", "lower"); }, open("Alpha.Txt"), "0 upper"},
      {"the first of the two removed", [](auto& d) { fs::remove(d + "/ALPHA.txt"); },
       open("Alpha.Txt"), "0 lower"},
      {"moved in from another directory",
       [&](auto& d) {
         put(dir.file("elsewhere/x.txt"), "moved");
         fs::rename(dir.file("elsewhere/x.txt"), d + "/Moved.txt");
       },
       open("MOVED.TXT"), "0 moved"},
      {"moved out to another directory",
       [&](auto& d) { fs::rename(d + "/Moved.txt", dir.file("elsewhere/Moved.txt")); },
       open("moved.txt"), "2"},
      {"made, removed and made again at once",
       [](auto& d) {
         put(d + "/q.txt", "q");
         fs::remove(d + "/q.txt");
         put(d + "/Q2.txt", "q2");
       },
       open("Q.TXT"), "2"},
      {"the last of those", none, open("q2.TXT"), "0 q2"},
      {"a directory made behind its back, and a name in it",
       [](auto& d) {
         fs::create_directory(d + "/Sub");
         put(d + "/Sub/In.txt", "in");
       },
       open("SUB\\IN.TXT"), "0 in"},
      // The board's own changes.
      {"the board creates a name", none,
       [](ExeClient& exe) {
         Opened f = exe.create("NEW.TXT", 4);
         std::string r = std::to_string(f.error);
         if (f.error == 0) {
           int32_t written = exe.write(f.handle, "new");
           r += " " + std::to_string(written) + " " + std::to_string(exe.close(f.handle));
         }
         return r;
       },
       "0 0 0"},
      {"and opens it in another case", none, open("new.txt"), "0 new"},
      {"a create of a name in another case opens the one there", none,
       [](ExeClient& exe) {
         Opened f = exe.create("made.txt", 3);
         std::string r = std::to_string(f.error);
         if (f.error == 0) {
           r += " " + exe.read(f.handle, 100).data;
           exe.close(f.handle);
         }
         return r;
       },
       "0 made"},
      {"the board deletes a name in another case", none,
       [](ExeClient& exe) { return std::to_string(exe.remove("MADE.txt")); }, "0"},
      {"and it is gone", none, open("made.TXT"), "2"},
      {"the board renames a name in another case", none,
       [](ExeClient& exe) { return std::to_string(exe.rename("GAMMA.TXT", "Delta.txt")); }, "0"},
      {"the new name", none, open("DELTA.TXT"), "0 beta"},
      {"the old name", none, open("gamma.txt"), "2"},
      {"a rename onto a name that exists in another case", none,
       [](ExeClient& exe) { return std::to_string(exe.rename("delta.txt", "NEW.txt")); }, "5"},
      {"a name that is nowhere", none, open("NOWHERE.TXT"), "2"},
  };

  ServerOptions o;
  o.cwd = dir.path();
  o.args = {"-d", dir.file("inst")};  // an install directory with nothing in it
  ServerProcess s(o);
  ExeClient exe(s);
  for (const char* name : {"SMALL", "..\\LARGE"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(exe.changeDirectory(name), 0);
    const std::string d = dir.file(std::string(name) == "SMALL" ? "small" : "large");
    for (const Step& step : steps) {
      step.change(d);
      EXPECT_EQ(step.request(exe), step.reply) << step.what;
    }
    EXPECT_TRUE(fs::exists(d + "/NEW.TXT"));
    EXPECT_TRUE(fs::exists(d + "/Delta.txt"));
  }
  s.stopServer(0);
  EXPECT_EQ(s.waitExit(), 0);
}

}  // namespace
}  // namespace vx::test
