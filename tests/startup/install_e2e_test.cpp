// The install as a user meets it: `cmake --install` into a prefix of its own, the installed
// programs run from elsewhere, the manual pages, and the Debian package that cpack builds.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "support/server_process.h"

namespace vx::test {
namespace {

// Runs a shell command; its standard output, and its exit status in `status`.
std::string shell(const std::string& command, int& status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) {
    status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int s = ::pclose(p);
  status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return out;
}

std::string shellWord(const std::string& path) { return "'" + path + "'"; }

// The first example of a manual page's EXAMPLES section, as a shell command line, with the
// page's strings (.ds NAME VALUE, used as \*[NAME]) in their places.
std::string firstExample(const std::string& page) {
  size_t examples = page.find(".SH EXAMPLES");
  size_t start = page.find(".EX\n", examples);
  if (examples == std::string::npos || start == std::string::npos) return "";
  start += 4;
  std::string line = page.substr(start, page.find('\n', start) - start);
  for (size_t at = page.find("\n.ds "); at != std::string::npos; at = page.find("\n.ds ", at + 1)) {
    size_t name = at + 5, value = page.find(' ', name), end = page.find('\n', name);
    if (value == std::string::npos || value > end) continue;
    const std::string use = "\\*[" + page.substr(name, value - name) + "]";
    for (size_t u = line.find(use); u != std::string::npos; u = line.find(use))
      line.replace(u, use.size(), page.substr(value + 1, end - value - 1));
  }
  std::string plain;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '-') continue;  // \- is -
    plain += line[i];
  }
  return plain;
}

TEST(Install, InstalledProgramsRunFromAnyDirectory) {
  TempDir prefix, elsewhere;
  int status = 0;
  shell(std::string(VORLIX_CMAKE) + " --install " + shellWord(VORLIX_BINARY_DIR) + " --prefix " +
            shellWord(prefix.path()) + " >/dev/null",
        status);
  ASSERT_EQ(status, 0);

  for (const char* program : {"vorlix", "vorlix-board"}) {
    std::string out = shell(shellWord(prefix.file("bin/") + program) + " --version", status);
    EXPECT_EQ(status, 0) << program;
    EXPECT_NE(out.find("version " VORLIX_VERSION), std::string::npos) << program << ": " << out;

    // The pages are gzipped, and groff finds nothing to warn about in them.
    std::string page = prefix.file("share/man/man1/") + program + ".1.gz";
    std::string warnings =
        shell("gzip -dc " + shellWord(page) + " | groff -man -Tutf8 -ww -z 2>&1", status);
    EXPECT_EQ(status, 0) << page;
    EXPECT_EQ(warnings, "") << page;
  }

  // The manual's first example, with the installed programs on the PATH, from another
  // directory: the simulator boots from the installed demo directory, and the Forth
  // system answers.
  std::string page =
      shell("gzip -dc " + shellWord(prefix.file("share/man/man1/vorlix.1.gz")), status);
  std::string example = firstExample(page);
  std::string demo = prefix.file("share/vorlix/demo");
  ASSERT_EQ(example, "VORLIX_LINK=exec:vorlix-board vorlix -d " + demo + " -r -i");
  ServerProcess s({.program = "/bin/sh",
                   .args = {"-c", example},
                   .env = {{"PATH", prefix.file("bin") + ":/usr/bin:/bin"}},
                   .pty = true,
                   .cwd = elsewhere.path(),
                   .link = false});
  ASSERT_TRUE(s.waitForOutput(" ok", 10000)) << s.output();
  s.type("1 2 + .\r");
  ASSERT_TRUE(s.waitForOutput("1 2 + . 3 ")) << s.output();
  s.type("BYE\r");
  EXPECT_EQ(s.waitExit(), 0) << s.output();

  // Without /d the installed server finds its boot files where the install put them, and
  // --help names that directory.
  std::string help = shell(shellWord(prefix.file("bin/vorlix")) + " --help", status);
  EXPECT_NE(help.find("install\ndirectory, " + demo + ", unless /d names another."),
            std::string::npos)
      << help;
  ServerProcess plain({.program = prefix.file("bin/vorlix"),
                       .args = {"-r"},
                       .env = {{"VORLIX_LINK", "exec:" + prefix.file("bin/vorlix-board")}},
                       .cwd = elsewhere.path(),
                       .stdinText = "1 2 + .\rBYE\r",
                       .link = false});
  EXPECT_EQ(plain.waitExit(), 0) << plain.errors();
  EXPECT_NE(plain.output().find("1 2 + . 3 "), std::string::npos) << plain.output();

  // The installed server finds the window's library where the install put it: the window
  // fails only for want of a display, not for want of the library.
  // (LeakSanitizer would count what D-Bus keeps when SDL finds no display.)
  ServerProcess window({.program = prefix.file("bin/vorlix"),
                        .args = {"-r"},
                        .env = {{"VORLIX_LINK", "exec:" + prefix.file("bin/vorlix-board")},
                                {"VORLIX_SCREEN", "window"},
                                {"VORLIX_VIDEO", ""},
                                {"DISPLAY", ":97531"},
                                {"WAYLAND_DISPLAY", ""},
                                {"ASAN_OPTIONS", "detect_leaks=0"}},
                        .cwd = elsewhere.path(),
                        .link = false});
  EXPECT_EQ(window.waitExit(), 1) << window.errors();
  EXPECT_NE(window.errors().find("the display could not be opened (DISPLAY=:97531)"),
            std::string::npos)
      << window.errors();
}

// The manual pages in the tree and the build's copies read as pages, with no placeholder for
// the build to fill in: the tree's name the Debian package's demo directory, the build's its
// own install's.
TEST(Install, ManualPagesInTheTreeAndTheBuildReadWithoutPlaceholders) {
  int status = 0;
  for (const std::string& dir :
       {std::string(VORLIX_SOURCE_DIR) + "/man", std::string(VORLIX_BINARY_DIR) + "/man"})
    for (const char* program : {"vorlix", "vorlix-board"}) {
      std::string page = dir + "/" + program + ".1";
      std::string text = shell("groff -man -Tutf8 -P-cbou " + shellWord(page) + " 2>&1", status);
      EXPECT_EQ(status, 0) << page;
      EXPECT_EQ(text.find('@'), std::string::npos) << page << ":\n" << text;
      EXPECT_NE(text.find("vorlix " VORLIX_VERSION), std::string::npos) << page;
      EXPECT_NE(text.find("/vorlix/demo"), std::string::npos) << page;
    }
}

// The README's two commands on a fresh checkout: the run command (a session that types BYE),
// then the package command, on a tree that the run command set up and on one that a plain
// `cmake -S . -B build` set up with Makefiles; the package is lintian-clean each time.
TEST(Install, TheReadmesPackageCommandWorksAfterItsRunCommandOnAFreshCheckout) {
#ifdef VORLIX_SANITIZED
  GTEST_SKIP() << "the fresh checkout builds plain programs, whatever tree the test is in: the "
                  "plain tree's tests run it";
#endif
  int status = 0;
  const std::string source = shellWord(VORLIX_SOURCE_DIR);
  std::string readme = shell("cat " + source + "/README.md", status);
  ASSERT_NE(readme.find("\n    ./scripts/run\n"), std::string::npos);
  ASSERT_NE(readme.find("\n    ./scripts/package\n"), std::string::npos);
  if (shell("git -C " + source + " rev-parse --is-inside-work-tree 2>/dev/null", status) !=
      "true\n")
    GTEST_SKIP() << "the source is not a git checkout: no fresh checkout to make";
  // The files a clone would have (those of the index and those not yet added, as they are
  // now), without any build tree.
  TempDir fresh;
  shell("cd " + source +
            " && git ls-files -z --cached --others --exclude-standard | xargs -0 tar cf - "
            "2>/dev/null | tar xf - -C " +
            shellWord(fresh.path()),
        status);
  ASSERT_EQ(status, 0);
  const std::string tree = shellWord(fresh.path());
  const bool lintian = !shell("command -v lintian", status).empty();
  for (const char* setUp : {"", "cmake -S . -B build >/dev/null && "}) {
    SCOPED_TRACE(*setUp ? "Makefiles" : "fresh");
    shell("rm -rf " + tree + "/build", status);
    std::string run = shell(
        "cd " + tree + " && " + setUp + "printf 'BYE\\r' | env -u VORLIX_LINK ./scripts/run 2>&1",
        status);
    ASSERT_EQ(status, 0) << run;
    EXPECT_NE(run.find(" ok"), std::string::npos) << run;
    std::string package = shell("cd " + tree + " && ./scripts/package 2>&1", status);
    ASSERT_EQ(status, 0) << package;
    EXPECT_NE(package.find("The package: " + fresh.path() + "/build/vorlix_" VORLIX_VERSION "_"),
              std::string::npos)
        << package;
    if (lintian) {
      EXPECT_NE(package.find("lintian finds nothing to report."), std::string::npos) << package;
    }
  }
}

TEST(Install, DebianPackageHoldsEverythingAndNamesItsLibraries) {
  TempDir out;
  int status = 0;
  shell(std::string(VORLIX_CPACK) + " -G DEB --config " +
            shellWord(std::string(VORLIX_BINARY_DIR) + "/CPackConfig.cmake") + " -B " +
            shellWord(out.path()) + " >/dev/null 2>&1",
        status);
  ASSERT_EQ(status, 0);
  std::string deb = out.file("vorlix_" VORLIX_VERSION "_") +
                    shell("dpkg --print-architecture | tr -d '\\n'", status) + ".deb";

  std::string depends = shell("dpkg-deb -f " + shellWord(deb) + " Depends", status);
  ASSERT_EQ(status, 0) << deb;
  for (const char* library :
       {"libsdl2-", "libpng16-", "libtermkey", "libwslay", "libnettle", "libstdc++"})
    EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;

  std::string contents = shell("dpkg-deb -c " + shellWord(deb), status);
  for (const char* path :
       {"./usr/bin/vorlix\n", "./usr/bin/vorlix-board\n", "/vorlix/vorlix-window.so\n",
        "./usr/share/man/man1/vorlix.1.gz\n", "./usr/share/man/man1/vorlix-board.1.gz\n",
        "./usr/share/vorlix/demo/vxboot.x\n", "./usr/share/vorlix/demo/vx4fde__.x\n",
        "./usr/share/vorlix/demo/VORLIX.PRF\n", "./usr/share/vorlix/demo/include/GDEMO.F\n"})
    EXPECT_NE(contents.find(path), std::string::npos) << path;

  // The copyright file repeats the LICENSE, and the changelog is there.
  for (const char* path :
       {"./usr/share/doc/vorlix/copyright\n", "./usr/share/doc/vorlix/changelog.gz\n"})
    EXPECT_NE(contents.find(path), std::string::npos) << path;
  std::string copyright = shell(
      "dpkg-deb --fsys-tarfile " + shellWord(deb) + " | tar -xO ./usr/share/doc/vorlix/copyright",
      status);
  EXPECT_NE(copyright.find("License: Expat\n Permission is hereby granted, free of charge,"),
            std::string::npos)
      << copyright;

  // lintian finds nothing to say of it, where it is installed (scripts/deps --test installs it
  // for the tests).
  if (shell("command -v lintian", status).empty()) {
    std::fprintf(stderr, "lintian is not installed: the package is not checked with it\n");
  } else {
#ifdef VORLIX_SANITIZED
    // The sanitizers' build goes without fortified functions: they check instead.
    const std::string suppressed = "--suppress-tags hardening-no-fortify-functions ";
#else
    const std::string suppressed;
#endif
    std::string report = shell(
        "lintian --fail-on error,warning,info --display-info "
        "--tag-display-limit 0 " +
            suppressed + shellWord(deb) + " 2>/dev/null",
        status);
    EXPECT_EQ(report, "");
    EXPECT_EQ(status, 0) << report;
  }

  // The packaged manual names the demo directory where the package puts it.
  std::string page = shell("dpkg-deb --fsys-tarfile " + shellWord(deb) +
                               " | tar -xO ./usr/share/man/man1/vorlix.1.gz | gzip -dc",
                           status);
  EXPECT_EQ(firstExample(page),
            "VORLIX_LINK=exec:vorlix-board vorlix -d /usr/share/vorlix/demo -r -i");
}

}  // namespace
}  // namespace vx::test
