#include "core/protocol.h"

#include <string>

#include "platform/terminal/console.h"

namespace vx {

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
