#include "support/fakes.h"

#include <algorithm>
#include <stdexcept>

namespace vx::test {

void FakeLinkPort::arrive(std::vector<uint8_t> bytes, long long atMs) {
  if (atMs < 0 || atMs <= clock_.nowMs)
    input_.insert(input_.end(), bytes.begin(), bytes.end());
  else
    scheduled_.emplace_back(atMs, std::move(bytes));
}

void FakeLinkPort::arriveWord(int32_t v, long long atMs) {
  uint32_t u = static_cast<uint32_t>(v);
  arrive({static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
          static_cast<uint8_t>(u >> 24)},
         atMs);
}

void FakeLinkPort::deliverDue() {
  for (auto it = scheduled_.begin(); it != scheduled_.end();) {
    if (it->first <= clock_.nowMs) {
      input_.insert(input_.end(), it->second.begin(), it->second.end());
      it = scheduled_.erase(it);
    } else {
      ++it;
    }
  }
}

bool FakeLinkPort::inputReady() {
  deliverDue();
  return !input_.empty();
}

std::span<const uint8_t> FakeLinkPort::bufferedInput() {
  deliverDue();
  view_.assign(input_.begin(), input_.begin() + static_cast<long>(std::min<size_t>(
                                                    input_.size(), keepsBuffer ? 4096 : 1)));
  return view_;
}

void FakeLinkPort::consumeInput(size_t n) {
  // The real adapter has no byte to give either: the test fails here, not on a read out of
  // an empty queue.
  if (n > input_.size()) throw std::logic_error("the link was read while it held no byte");
  input_.erase(input_.begin(), input_.begin() + static_cast<long>(n));
}

void FakeLinkPort::waitInput(int ms) {
  // Sleep until the next scheduled arrival or the end of the wait, whichever comes first.
  long long until = clock_.nowMs + (wakeEarlyAfterMs > 0 ? std::min(ms, wakeEarlyAfterMs) : ms);
  for (auto& s : scheduled_)
    if (s.first < until) until = s.first;
  clock_.nowMs = until;
  deliverDue();
}

bool FakeLinkPort::waitOutput(int ms) {
  clock_.nowMs += wakeEarlyAfterMs > 0 ? std::min(ms, wakeEarlyAfterMs) : ms;
  return true;
}

}  // namespace vx::test
