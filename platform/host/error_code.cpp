/*
 * Expands the error table into a switch, one case per row.
 */
#include "platform/host/error_code.h"

namespace vx {

const char* errorText(int32_t code) {
  switch (code) {
#define VX_ERROR_TEXT(name, value, text) \
  case name:                             \
    return text;
    VX_ERROR_CODES(VX_ERROR_TEXT)
#undef VX_ERROR_TEXT
  }
  // Gaps in the table, such as 14, end here.
  return nullptr;
}

}  // namespace vx
