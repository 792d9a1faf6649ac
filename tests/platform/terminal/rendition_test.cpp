// The rendition in force, followed through the rendition sequences that reached the terminal
// and given back as one sequence that sets it from any other.

#include "platform/terminal/rendition.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx::test {
namespace {

TEST(RenditionInForce, KeepsWhatEachKindOfAttributeWasLastSetTo) {
  struct Case {
    std::vector<std::string> parameters;  // one rendition sequence each
    std::string sequence;
  } cases[] = {
      {{}, "\033[0m"},
      {{"31"}, "\033[0;31m"},
      {{"1;34;42"}, "\033[0;1;34;42m"},
      {{"1;34;42", ""}, "\033[0m"},  // an empty sequence resets
      {{"1;34;42", "0;36"}, "\033[0;36m"},
      {{"33", "36"}, "\033[0;36m"},  // a colour replaces the one before
      {{"1", "22"}, "\033[0m"},      // and an attribute is taken back
      {{"4;5;7;8", "24;27"}, "\033[0;5;8m"},
      {{"38;5;100;4"}, "\033[0;4;38;5;100m"},         // an indexed colour takes its values
      {{"48;2;1;2;3", "7"}, "\033[0;7;48;2;1;2;3m"},  // and a direct one
      {{"38:5:100"}, "\033[0;38:5:100m"},             // the ':' form is one field
      {{"93;101", "39"}, "\033[0;101m"},
      {{"41;;32"}, "\033[0;32m"},         // an empty field is 0
      {{"1;4", "10;53"}, "\033[0;1;4m"},  // codes of no kind kept pass by
  };
  for (const Case& c : cases) {
    RenditionInForce r;
    for (const std::string& p : c.parameters) r.apply(p);
    EXPECT_EQ(r.sequence(), c.sequence) << testing::PrintToString(c.parameters);
  }
}

}  // namespace
}  // namespace vx::test
