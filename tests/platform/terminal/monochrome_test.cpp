// The monochrome rendering of the output's rendition sequences.

#include "platform/terminal/monochrome.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(Monochrome, RenditionSequencesBecomeTheirMonochromeLook) {
  struct Case {
    std::vector<std::string> pieces;  // written one after the other
    std::string shown;
  } cases[] = {
      {{"ab\033[31mc"}, "ab\033[0;4mc"},  // colour 1
      {{"\033[34m"}, "\033[0m"},
      {{"\033[1;31m"}, "\033[0;1;4m"},
      {{"\033[47m", "\033[30m"}, "\033[0;7m\033[0;7m"},
      {{"\033[0;91;40m"}, "\033[0;1;4m"},                 // colour 9
      {{"\033[0;30;107m"}, "\033[0;7m"},                  // a bright background is light
      {{"\033[0;37;100m"}, "\033[0m"},                    // dark grey is not
      {{"\033[38;5;196;44mx"}, "\033[0mx"},               // an indexed colour is skipped
      {{"\033[1", "m", "\033[22m"}, "\033[0;1m\033[0m"},  // a sequence split in two
      {{"\033[4m\033[0m"}, "\033[0;4m\033[0m"},
      {{"\033[1;99999999999999999999m"}, "\033[0;1m"},       // a number too long for any code
      {{"\033[2J\033[3;4H\0337"}, "\033[2J\033[3;4H\0337"},  // other sequences pass
  };
  for (const Case& c : cases) {
    MonochromeFilter f;
    std::string out;
    for (const std::string& p : c.pieces) out += f.filter(p);
    EXPECT_EQ(out, c.shown) << c.pieces[0];
  }
}

}  // namespace
}  // namespace vx
