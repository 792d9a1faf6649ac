#pragma once
// Building link byte sequences in tests: W(v) a link word, S("text") a link string.

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace testbytes {

using Bytes = std::vector<uint8_t>;

inline Bytes W(int32_t v) {
  auto u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
          static_cast<uint8_t>(u >> 24)};
}

inline Bytes S(std::string_view text) {
  Bytes b = W(static_cast<int32_t>(text.size()));
  for (char c : text) b.push_back(static_cast<uint8_t>(c));
  return b;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace testbytes
