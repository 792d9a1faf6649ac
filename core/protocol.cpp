#include "core/protocol.h"

#include <cstdint>
#include <string>

#include "core/request_layouts.h"
#include "platform/terminal/console.h"

namespace vx {

namespace {

// fixedBytes of each function of a class, by function code (0 for a code with no layout).
constexpr int kMostFunctions = 32;
struct FixedBytes {
  int8_t of[kMostFunctions] = {};
};

template <size_t N>
constexpr FixedBytes fixedBytesOf(const RequestLayout (&layouts)[N]) {
  FixedBytes t;
  for (const RequestLayout& l : layouts) t.of[l.code] = static_cast<int8_t>(fixedBytes(l.request));
  return t;
}

constexpr FixedBytes kExeFixed = fixedBytesOf(kExeLayouts);
constexpr FixedBytes kTermFixed = fixedBytesOf(kTermLayouts);
constexpr FixedBytes kUserFixed = fixedBytesOf(kUserLayouts);

}  // namespace

int fixedFieldBytes(int serviceClass, int function) {
  if (function < 0 || function >= kMostFunctions) return 0;
  switch (serviceClass) {
    case service::kExe:
      return kExeFixed.of[function];
    case service::kTerm:
      return kTermFixed.of[function];
    case service::kUser:
      return kUserFixed.of[function];
    default:
      return 0;
  }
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
