#include "core/protocol.h"

#include <cstdint>
#include <iterator>
#include <string>

#include "core/request_layouts.h"
#include "platform/terminal/console.h"

namespace vx {

namespace {

// fixedBytes of each function of the classes with function codes, by class and function
// code (0 for a code with no layout).
constexpr int kMostFunctions = 32;
struct FixedBytes {
  int8_t of[std::size(kCodedClasses)][kMostFunctions] = {};
};

constexpr FixedBytes kFixed = [] {
  FixedBytes t;
  for (size_t c = 0; c < std::size(kCodedClasses); ++c)
    for (const RequestLayout& l : kCodedClasses[c].functions)
      t.of[c][l.code] = static_cast<int8_t>(fixedBytes(l.request));
  return t;
}();

}  // namespace

int fixedFieldBytes(int serviceClass, int function) {
  if (function < 0 || function >= kMostFunctions) return 0;
  const CodedClass* coded = codedClass(serviceClass);
  return coded ? kFixed.of[coded - kCodedClasses][function] : 0;
}

void unknownRequestNotice(Console& console, std::string_view name, int code) {
  std::string notice = "<";
  notice += name;
  notice += ':';
  notice += std::to_string(code);
  notice += '>';
  console.write(notice);
  console.flush();
}

}  // namespace vx
