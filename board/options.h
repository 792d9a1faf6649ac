#pragma once
// The command line of vorlix-board.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "linkops_adapter.h"

namespace vxboard {

struct Options {
  int32_t transputerType = 0;  // picks vx4fde__.x
  bool boot = true;
  std::string
      listen;  // tcp:HOST:PORT, linkops:HOST:PORT or unix:PATH; empty: standard input/output
  std::string connect;        // tcp:HOST:PORT, unix:PATH or a terminal device: a server that waits
  AdapterOptions adapter;     // how the linkops adapter behaves
  std::string makeBootFiles;  // a directory to write the boot files into, then exit
  bool verbose = false;
  bool help = false;
  bool version = false;
};

// The options, or nullopt with `error` saying what is wrong.
std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error);

extern const char* const kUsage;
// The line that --version prints, without its line end.
extern const char* const kVersionLine;

}  // namespace vxboard
