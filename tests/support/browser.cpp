/*
 * Runs a Node driver as a child process and talks to it over two pipes: a line of text for each
 * command, a line of JSON for each answer. The constructor checks for the tools first and leaves
 * the reason in missing_ when one is lacking, so a test looks there before it sends anything.
 * command() carries the exchange and keeps unread bytes in buffer_ between calls; canvas() builds
 * on it to fetch and decode the picture. The destructor ends the child.
 */
#include "support/browser.h"

#include <fcntl.h>
#include <nettle/base64.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace vx::test {

namespace {

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The last entry has no colon after it and ends at the string's size. For "/usr/bin:/bin" start
  // is 0, then 9, then 14, which is past the size of 13 and ends the loop.
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    if (::access((p.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

bool underCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// Finds the quoted name with its colon directly behind it, so a space before the colon would hide
// the field. An empty string value looks the same as a missing field.
std::string jsonField(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  size_t at = json.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  if (at < json.size() && json[at] == '"') {
    size_t end = json.find('"', at + 1);
    return end == std::string::npos ? std::string() : json.substr(at + 1, end - at - 1);
  }
  size_t end = json.find_first_of(",}", at);
  return json.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

Browser::Browser() {
  const char* chosen = std::getenv("VORLIX_CHROMIUM");
  const std::string chromium = chosen && *chosen ? chosen : "/usr/bin/chromium";
  const std::string dir = std::string(VORLIX_SOURCE_DIR) + "/tests/browser";
  if (!onPath("node")) {
    missing_ = "node is not installed (scripts/deps --test installs it)";
    return;
  }
  if (::access(chromium.c_str(), X_OK) != 0) {
    missing_ = chromium + " is not there (scripts/deps --test installs Debian's chromium)";
    return;
  }
  if (::access((dir + "/node_modules/puppeteer-core").c_str(), F_OK) != 0) {
    missing_ = "tests/browser has no node_modules (scripts/deps --test runs npm ci there)";
    return;
  }
  int toChild[2], fromChild[2];
  // Close-on-exec keeps the child from holding spare pipe ends, which would hide the end of input
  // from it. The copies dup2 makes on 0 and 1 do not inherit the flag and stay open.
  if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
    missing_ = "no pipe";
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(toChild[0], 0);
    ::dup2(fromChild[1], 1);
    ::setenv("VORLIX_CHROMIUM", chromium.c_str(), 1);
    const std::string script = dir + "/driver.mjs";
    ::execlp("node", "node", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
}

Browser::~Browser() {
  // Nothing was started, so there is nothing to stop or close.
  if (pid_ <= 0) return;
  const std::string quit = "quit\n";
  [[maybe_unused]] ssize_t n = ::write(in_, quit.data(), quit.size());
  ::close(in_);
  // The driver closes the browser; it is ended if it takes too long.
  for (int i = 0; i < 100; ++i) {
    // WNOHANG makes this a poll: 100 rounds of 50 ms give the driver about five seconds.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      // Marks the child as reaped, so the kill below cannot hit another process that got its
      // number.
      pid_ = -1;
      break;
    }
    ::usleep(50000);
  }
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(out_);
}

std::string Browser::command(const std::string& line, int timeoutMs) {
  if (pid_ <= 0) return {};
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    // A pipe may take part of the text, so the rest is sent in further rounds.
    ssize_t n = ::write(in_, text.data() + done, text.size() - done);
    if (n <= 0) return {};
    done += static_cast<size_t>(n);
  }
  // One deadline for the whole answer, however many reads it arrives in.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    size_t eol = buffer_.find('\n');
    if (eol != std::string::npos) {
      std::string answer = buffer_.substr(0, eol);
      // Bytes after the newline stay for the next call.
      buffer_.erase(0, eol + 1);
      return answer;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return {};
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[65536];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return {};
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

Browser::Canvas Browser::canvas() {
  Canvas c;
  const std::string answer = command("canvas");
  c.error = jsonField(answer, "error");
  // An empty answer has no error field either and would otherwise pass for success.
  if (answer.empty()) c.error = "no answer";
  if (!c.error.empty()) return c;
  c.width = std::atoi(jsonField(answer, "width").c_str());
  c.height = std::atoi(jsonField(answer, "height").c_str());
  c.frames = std::atoi(jsonField(answer, "frames").c_str());
  c.zoom = std::atoi(jsonField(answer, "zoom").c_str());
  const std::string data = jsonField(answer, "rgba");
  base64_decode_ctx ctx;
  base64_decode_init(&ctx);
  // Room for the most the text can hold; padding makes the result shorter. One pixel is 8
  // characters: room for 6 bytes, 4 decoded, and the resize below trims to 4.
  c.rgba.resize(BASE64_DECODE_LENGTH(data.size()));
  size_t length = c.rgba.size();
  if (!base64_decode_update(&ctx, &length, c.rgba.data(), data.size(), data.data()) ||
      !base64_decode_final(&ctx))
    c.error = "bad base64";
  c.rgba.resize(length);
  // Four bytes a pixel; Canvas::at() computes its index from the width and relies on this size.
  if (c.rgba.size() != static_cast<size_t>(c.width) * c.height * 4) c.error = "wrong size";
  return c;
}

}  // namespace vx::test
