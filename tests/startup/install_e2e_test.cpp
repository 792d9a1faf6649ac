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
       {"./usr/bin/vorlix\n", "./usr/bin/vorlix-board\n", "./usr/share/man/man1/vorlix.1.gz\n",
        "./usr/share/man/man1/vorlix-board.1.gz\n", "./usr/share/vorlix/demo/vxboot.x\n",
        "./usr/share/vorlix/demo/vx4fde__.x\n", "./usr/share/vorlix/demo/VORLIX.PRF\n",
        "./usr/share/vorlix/demo/include/GDEMO.F\n"})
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
