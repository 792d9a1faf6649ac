#pragma once
// The product's name, as the banner, the usage text and the boot notice show it.

namespace vx {

inline constexpr const char* kProductName = "Vorlix";

}  // namespace vx
