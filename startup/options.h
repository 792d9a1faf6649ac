#pragma once
// The command line: options, their values and the words of Forth text that follow them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vx {

class Messages;
class Console;

struct Settings {
  std::optional<std::string> installDirectory;
  std::optional<std::string> executableFileName;
  bool boot = false;
  bool reset = false;
  bool include = false;
  int32_t memorySize = 0;
  int32_t growSize = 0;
  // The words of /m and /g whose numbers did not fit 32 bits (empty when they did): the sizes
  // above are what they were read as.
  std::string memorySizeCut, growSizeCut;
  int svgaMode = -1;
  uint16_t dataLinkAddress = 0x150;
  uint16_t systemServicesAddress = 0x160;
  std::vector<std::string> cmds;
};

class OptionParser {
 public:
  OptionParser(Settings& settings, Messages& messages, Console& console)
      : settings_(settings), messages_(messages), console_(console) {}

  // Reads the options left to right up to the first word that is not an option; the rest
  // are cmds. A bad option ends the server with its error message; ? and h print the usage
  // and end it with exit code 0.
  void parse(const std::vector<std::string>& words);

 private:
  // One option word w and the word after it (none when w is the last word); returns how
  // many words it consumed.
  int option(const std::string& w, const std::string* v);
  void printUsage();
  // The usage, the settings and where the boot files are looked for; ends the server.
  [[noreturn]] void printHelp(const std::optional<std::string>& installDirectory);

  Settings& settings_;
  Messages& messages_;
  Console& console_;
};

// The notice line of the banner and the usage text.
extern const char* const kNoticeLine;

// Whether the command line asks for the usage, --help or --version before anything else, the
// words that need none of the host's settings.
bool asksForUsage(const std::vector<std::string>& words);

// The start-up commands for the settings, in the order the Forth system takes them.
std::string startupCommands(const Settings& settings);

}  // namespace vx
