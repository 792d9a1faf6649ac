/*
 * Starts a server binary as a child process, plays the board on one end of a socket pair and
 * collects in memory what the child writes. The waits share one pattern: pump polls the open
 * descriptors and drains them into output_, errors_ and linkBuffer_, and the caller looks there
 * again until a deadline passes. Draining reads until nothing more comes, so each descriptor that
 * pump reads has to be non-blocking. Once the child's status has been collected, exited_ is set
 * and its pid is no longer waited for.
 */
#include "support/server_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "core/protocol.h"

namespace vx::test {

namespace {

// The steady clock keeps deadlines right when the system time is changed during a test.
long long nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Makes the listed system calls fail with their error numbers in this process and what it
// executes.
void failSyscalls(const std::vector<std::pair<long, int>>& calls) {
  if (calls.empty()) return;
  std::vector<sock_filter> filter;
  // Loads the system call number once; each comparison below tests this loaded value.
  filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  for (const auto& [nr, error] : calls) {
    // On a match the jump skips nothing and reaches the return that follows; otherwise it skips
    // that one instruction and lands on the next pair. Two listed calls make 1 + 2 * 2 + 1 = 6
    // instructions.
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1));
    filter.push_back(BPF_STMT(
        BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA)));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  // The program only points into the vector, which must stay unchanged until prctl has handed it
  // to the kernel.
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  // Without no_new_privs an unprivileged process may not install a filter, so it is set first.
  // Both settings last across execv.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
    _exit(125);
}

void nonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// End of file, an error and "nothing there now" all end the loop alike, so the caller cannot tell
// them apart. A blocking descriptor would hang here.
void readAll(int fd, std::string& into) {
  if (fd < 0) return;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    into.append(buf, static_cast<size_t>(n));
  }
}

// The exit code that AddressSanitizer and UndefinedBehaviorSanitizer give the server when
// they find a fault: their default, 1, is also the server's own error exit.
constexpr int kSanitizerExitCode = 86;

// Adds the sanitizer exit code to a sanitizer's options in the environment (later options
// win over earlier ones).
void setSanitizerExitCode(const char* variable) {
  // An unset and an empty variable are treated alike, so that no stray colon leads the value.
  // "detect_leaks=0" becomes "detect_leaks=0:exitcode=86".
  const char* old = getenv(variable);
  std::string value = old && *old ? std::string(old) + ":" : std::string();
  value += "exitcode=" + std::to_string(kSanitizerExitCode);
  setenv(variable, value.c_str(), 1);
}

// Where a sanitizer's report begins in what the server wrote, or npos.
size_t sanitizerReport(std::string_view text) {
  // npos is the largest size_t, so std::min keeps the earliest marker found, and npos remains if
  // there is none.
  size_t first = std::string_view::npos;
  for (std::string_view marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                  ": runtime error: ", "SUMMARY: UndefinedBehaviorSanitizer"})
    first = std::min(first, text.find(marker));
  if (first == std::string_view::npos) return first;
  // Goes back to the start of the line, because an undefined behaviour report names the source
  // position before the marker.
  size_t line = text.rfind('\n', first);
  return line == std::string_view::npos ? 0 : line + 1;
}

// Writes everything, also to a non-blocking descriptor: when its buffer is full, it waits up to
// 100 ms for room and tries again, with no deadline of its own. Another error, such as a peer that
// has gone, drops the rest without failing the test.
void writeAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd pfd{fd, POLLOUT, 0};
      ::poll(&pfd, 1, 100);
      continue;
    }
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace

// Prepares the descriptors, the environment and the arguments before the fork, so that the child
// only has to apply them. The pipes and the socket pair are close-on-exec: the server gets the
// copies made with dup2, not the test's own ends. The parent then closes the child's ends, or it
// would never see end of file on them.
ServerProcess::ServerProcess(ServerOptions options) {
  // A server that has already ended must not kill the test with SIGPIPE when the board
  // still writes to it.
  ::signal(SIGPIPE, SIG_IGN);
  int sv[2] = {-1, -1};
  if (options.link) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  }
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, inPipe[2] = {-1, -1};
  std::vector<std::pair<std::string, std::string>> env = {
      {"VORLIX_VIDEO", "none"}, {"TERM", "xterm"}, {"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};
  // Always a link setting of the test's: the default would reach for the host's I/O ports.
  // Without a link, fd:3 is simply not open and the server says so.
  env.emplace_back("VORLIX_LINK", "fd:3");
  // The child sets these in order and overwrites, so an entry of the test's replaces a default of
  // the same name.
  for (auto& e : options.env) env.push_back(e);

  std::vector<std::string> argv = {options.program.empty() ? VORLIX_BIN : options.program};
  argv.insert(argv.end(), options.args.begin(), options.args.end());

  // Runs only in the child and never returns. It leaves by execv or by _exit, which skips the exit
  // handlers and buffered output copied from the test process. SIGPIPE goes back to its default
  // because an ignored signal stays ignored across execv. Exit code 125 means the filter failed,
  // 126 the directory or a limit, 127 the execv itself.
  auto child = [&]() {
    ::signal(SIGPIPE, SIG_DFL);
    if (options.link) {
      dup2(sv[1], 3);
    }
    for (auto& [k, v] : env) {
      // This marker value removes the variable instead of setting it, which an empty value could
      // not express.
      if (v == "\x01unset")
        unsetenv(k.c_str());
      else
        setenv(k.c_str(), v.c_str(), 1);
    }
    setSanitizerExitCode("ASAN_OPTIONS");
    setSanitizerExitCode("UBSAN_OPTIONS");
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.maxOpenFiles > 0) {
      // The hard limit is lowered along with the soft one, so an unprivileged server cannot raise
      // it again.
      rlimit limit{static_cast<rlim_t>(options.maxOpenFiles),
                   static_cast<rlim_t>(options.maxOpenFiles)};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    if (options.maxMemory > 0) {
      rlimit limit{static_cast<rlim_t>(options.maxMemory), static_cast<rlim_t>(options.maxMemory)};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    // Comes after the other preparations, so that a listed call does not break them. The execv
    // below already runs under the filter.
    failSyscalls(options.failingSyscalls);
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which outlive this call; execv needs the null
    // pointer at the end.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  };

  if (options.pty) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(options.rows);
    ws.ws_col = static_cast<unsigned short>(options.columns);
    // The modes a fresh terminal has, made known before the server can change them.
    int m = -1, sl = -1;
    // This pair serves only to read the modes. They are passed to forkpty below, so the server's
    // terminal starts with exactly the modes that initialTermios() reports.
    if (openpty(&m, &sl, nullptr, nullptr, &ws) == 0) {
      tcgetattr(sl, &initialTermios_);
      close(m);
      close(sl);
    }
    if (options.ptyStdinPipe) {
      EXPECT_EQ(pipe2(inPipe, O_CLOEXEC), 0);
    }
    if (options.ptyStdoutPipe) {
      EXPECT_EQ(pipe2(outPipe, O_CLOEXEC), 0);
    }
    pid_ = forkpty(&master_, nullptr, &initialTermios_, &ws);
    if (pid_ == 0) {
      // forkpty has already put the terminal on descriptors 0, 1 and 2, so a pipe must replace it
      // afterwards. Standard error stays on the terminal.
      if (options.ptyStdinPipe) dup2(inPipe[0], 0);
      if (options.ptyStdoutPipe) dup2(outPipe[1], 1);
      child();
    }
    nonBlocking(master_);
    if (options.ptyStdoutPipe) {
      close(outPipe[1]);
      out_ = outPipe[0];
      nonBlocking(out_);
      // output_ then holds the pipe alone, and what is read from the terminal goes to errors_.
      terminalInErrors_ = true;
    }
    if (options.ptyStdinPipe) {
      close(inPipe[0]);
      in_ = inPipe[1];
      if (!options.stdinText.empty())
        writeAll(in_, options.stdinText.data(), options.stdinText.size());
      if (!options.keepStdinOpen) closeStdin();
    }
  } else {
    EXPECT_EQ(pipe2(outPipe, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(errPipe, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(inPipe, O_CLOEXEC), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(inPipe[0], 0);
      dup2(outPipe[1], 1);
      dup2(errPipe[1], 2);
      child();
    }
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
    in_ = inPipe[1];
    nonBlocking(out_);
    nonBlocking(err_);
    if (!options.stdinText.empty())
      writeAll(in_, options.stdinText.data(), options.stdinText.size());
    if (!options.keepStdinOpen) closeStdin();
  }
  if (options.link) {
    // With this copy left open, the link would not report end of file after the server has ended.
    close(sv[1]);
    link_ = sv[0];
    nonBlocking(link_);
  }
}

ServerProcess::~ServerProcess() {
  // What the server wrote before it was stopped may still hold a report.
  if (pid_ > 0) pump(0);
  checkSanitizerReport();
  // A pid that has been waited for may belong to another process by now, so only a child not yet
  // collected is killed. Waiting after SIGKILL leaves no zombie.
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {link_, out_, err_, in_, master_})
    if (fd >= 0) close(fd);
}

// Waits up to timeoutMs for input on any descriptor, then drains them all. With no descriptor to
// poll it returns at once.
void ServerProcess::pump(int timeoutMs) {
  pollfd fds[4];
  nfds_t n = 0;
  // A held descriptor is left out of the poll, or its waiting bytes would end each wait
  // immediately. At most four remain, the size of fds.
  for (int fd : {holdLink_ ? -1 : link_, holdOutput_ ? -1 : out_, err_, master_})
    if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
  if (n > 0) ::poll(fds, n, timeoutMs);
  size_t before = output_.size();
  if (!holdOutput_) readAll(out_, output_);
  readAll(master_, terminalInErrors_ ? errors_ : output_);
  readAll(err_, errors_);
  // Passes on only the new part: with 10 bytes there before and 14 now, the callback sees the last
  // 4. The view points into output_, so the callback must not keep it or call anything that pumps,
  // such as output(), since appending may move the string.
  if (onOutput && output_.size() > before) onOutput(std::string_view(output_).substr(before));
  if (link_ >= 0 && !holdLink_) {
    uint8_t buf[4096];
    for (;;) {
      ssize_t r = ::read(link_, buf, sizeof buf);
      if (r <= 0) break;
      linkBuffer_.insert(linkBuffer_.end(), buf, buf + r);
    }
  }
}

void ServerProcess::send(std::initializer_list<int> list) {
  std::vector<uint8_t> b;
  for (int v : list) b.push_back(static_cast<uint8_t>(v));
  send(b);
}

void ServerProcess::send(const std::vector<uint8_t>& b) { writeAll(link_, b.data(), b.size()); }

void ServerProcess::sendWord(int32_t value) { send(word(value)); }

// The length counts bytes, not characters; an empty text sends just a zero word.
void ServerProcess::sendString(std::string_view text) {
  sendWord(static_cast<int32_t>(text.size()));
  send(bytes(text));
}

void ServerProcess::request(int serviceClass, int function) {
  send({service::kEscape, serviceClass, function});
}

void ServerProcess::stopServer(int exitCode) {
  send({service::kEscape, service::kStopServer, exitCode});
}

// Bytes beyond n stay in linkBuffer_ for the next call. After a timeout the bytes that did come
// are returned and removed, so a later call does not see them again.
std::vector<uint8_t> ServerProcess::receive(size_t n, int timeoutMs) {
  long long end = nowMs() + timeoutMs;
  while (linkBuffer_.size() < n && nowMs() < end) pump(10);
  size_t got = std::min(n, linkBuffer_.size());
  EXPECT_EQ(got, n) << "the server sent only " << got << " of " << n << " bytes";
  std::vector<uint8_t> r(linkBuffer_.begin(), linkBuffer_.begin() + static_cast<long>(got));
  linkBuffer_.erase(linkBuffer_.begin(), linkBuffer_.begin() + static_cast<long>(got));
  return r;
}

int32_t ServerProcess::receiveWord(int timeoutMs) {
  auto b = receive(4, timeoutMs);
  // A real word can have this value too, but here receive has already failed the test.
  if (b.size() < 4) return INT32_MIN;
  // The low byte comes first: 01 02 00 00 gives 1 + 2 * 256 = 513. The top byte is made unsigned
  // before the shift, as 0xFF << 24 does not fit an int.
  return static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24));
}

std::string ServerProcess::receiveString(int timeoutMs) {
  int32_t n = receiveWord(timeoutMs);
  // Also catches the INT32_MIN of a timeout; cast to size_t, a negative length would ask for a
  // huge number of bytes.
  if (n < 0) return "<bad length " + std::to_string(n) + ">";
  auto b = receive(static_cast<size_t>(n), timeoutMs);
  return std::string(b.begin(), b.end());
}

// Bytes already waiting in linkBuffer_ are part of the result, and the swap leaves that buffer
// empty.
std::vector<uint8_t> ServerProcess::receiveUntilQuiet(int quietMs) {
  size_t before;
  do {
    before = linkBuffer_.size();
    pump(quietMs);
  } while (linkBuffer_.size() != before);
  std::vector<uint8_t> r;
  r.swap(linkBuffer_);
  return r;
}

// The answer is taken as the next four bytes of the link and dropped, so replies to earlier
// requests must have been received before.
void ServerProcess::roundTrip(const std::vector<uint8_t>& after) {
  send(std::vector<uint8_t>{service::kEscape, service::kTerm, term::kKeyAvailable} + after);
  receiveWord();
}

void ServerProcess::closeLink() {
  if (link_ >= 0) close(link_);
  link_ = -1;
}

// The descriptor belongs to this object from here on and is closed with it. Bytes of the former
// link still in linkBuffer_ stay there.
void ServerProcess::adoptLink(int fd) {
  closeLink();
  link_ = fd;
  nonBlocking(link_);
}

// Without a pty the result is all zeros.
termios ServerProcess::currentTermios() const {
  termios t{};
  if (master_ >= 0) tcgetattr(master_, &t);
  return t;
}

// The reference is to the live string, which grows with each later pump; copy it to compare two
// moments.
const std::string& ServerProcess::output() {
  pump(0);
  return output_;
}

const std::string& ServerProcess::errors() {
  pump(0);
  return errors_;
}

// The text must be the member itself, since pump appends to it. The search covers everything
// collected so far, so an earlier match counts, and even a timeout of 0 pumps and looks once.
bool ServerProcess::waitIn(const std::string& text, std::string_view needle, int timeoutMs) {
  long long end = nowMs() + timeoutMs;
  for (;;) {
    pump(10);
    if (text.find(needle) != std::string::npos) return true;
    if (nowMs() >= end) return false;
  }
}

bool ServerProcess::waitForOutput(std::string_view needle, int timeoutMs) {
  return waitIn(output_, needle, timeoutMs);
}

bool ServerProcess::waitForErrors(std::string_view needle, int timeoutMs) {
  return waitIn(errors_, needle, timeoutMs);
}

void ServerProcess::type(std::string_view b) {
  // An open input pipe is preferred, then the terminal. With neither, the descriptor is -1 and the
  // write fails without effect.
  writeAll(in_ >= 0 || master_ < 0 ? in_ : master_, b.data(), b.size());
}

void ServerProcess::closeStdin() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

// Does not block: waitpid returns 0 while the server runs. The status is kept, so later calls
// answer from exited_. An end by SIGKILL gives 128 + 9 = 137.
bool ServerProcess::reap() {
  int st = 0;
  if (!exited_ && waitpid(pid_, &st, WNOHANG) == pid_) {
    exited_ = true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  return exited_;
}

int ServerProcess::waitExit(int timeoutMs) {
  long long end = nowMs() + timeoutMs;
  while (!reap()) {
    if (nowMs() >= end) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      exited_ = true;
      ADD_FAILURE() << "the server did not end within " << timeoutMs << " ms";
      return -1;
    }
    // Keeps draining while it waits; a server blocked on a full pipe could not reach its end
    // otherwise.
    pump(10);
  }
  // Fetches what was written just before the end, so that the check below searches it too.
  pump(0);
  if (status_ == kSanitizerExitCode)
    ADD_FAILURE() << "the server ended with the sanitizers' exit code " << kSanitizerExitCode;
  checkSanitizerReport();
  return status_;
}

// Remembers how far each stream was searched, so a report found by waitExit does not fail the test
// a second time in the destructor.
void ServerProcess::checkSanitizerReport() {
  // On a pty, standard error is part of the terminal's output.
  std::pair<const std::string*, size_t*> streams[] = {{&output_, &outputChecked_},
                                                      {&errors_, &errorsChecked_}};
  for (auto [text, checked] : streams) {
    std::string_view fresh = std::string_view(*text).substr(*checked);
    *checked = text->size();
    size_t at = sanitizerReport(fresh);
    if (at != std::string_view::npos)
      ADD_FAILURE() << "the server reported a fault:\n" << fresh.substr(at, 4000);
  }
}

void ServerProcess::signal(int sig) { kill(pid_, sig); }

bool ServerProcess::waitUntilTaken(int timeoutMs) {
  long long end = nowMs() + timeoutMs;
  for (;;) {
    int unread = 0;  // on a Unix socket: what the peer has not read yet
    if (ioctl(link_, SIOCOUTQ, &unread) != 0) {
      ADD_FAILURE() << "cannot ask the link socket what is unread: " << std::strerror(errno);
      return false;
    }
    if (unread == 0) return true;
    if (nowMs() >= end) break;
    usleep(1000);
    // A server waiting to write a reply takes no more input, so its output is drained between two
    // looks.
    pump(0);
  }
  ADD_FAILURE() << "the server did not take the bytes sent on the link";
  return false;
}

bool ServerProcess::waitUntilAsleep(std::string_view where, int timeoutMs) {
  std::string path = "/proc/" + std::to_string(pid_) + "/wchan";
  std::string channel;
  long long end = nowMs() + timeoutMs;
  for (;;) {
    // Opened anew on each turn, because the kernel produces the content when the file is read.
    std::ifstream f(path);
    std::getline(f, channel);
    if (channel.find(where) != std::string::npos) return true;
    // A server that has ended will never sleep there, so the test fails now, with its output, and
    // not at the deadline.
    if (reap()) {
      ADD_FAILURE() << "the server ended (status " << status_ << ") before it slept in " << where
                    << ":\n"
                    << output() << errors();
      return false;
    }
    if (nowMs() >= end) break;
    usleep(1000);
    pump(0);
  }
  ADD_FAILURE() << "the server did not sleep in " << where << " (last seen: " << channel << ")";
  return false;
}

// The inverse of receiveWord, low byte first: 513 gives 01 02 00 00 and -2 gives FE FF FF FF.
std::vector<uint8_t> word(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
          static_cast<uint8_t>(u >> 24)};
}

std::vector<uint8_t> bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Takes its left side by value, so the caller's vector stays as it was. Both operands are std
// types, so code outside this namespace needs a using declaration to find it.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

int listenOnLoopback(int& port) {
  int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The port was left 0 in the bind, which lets the kernel choose a free one; getsockname tells
  // which.
  socklen_t len = sizeof a;
  EXPECT_EQ(getsockname(l, reinterpret_cast<sockaddr*>(&a), &len), 0);
  EXPECT_EQ(listen(l, 1), 0);
  port = ntohs(a.sin_port);
  return l;
}

TempDir::TempDir() {
  std::string base = std::filesystem::temp_directory_path().string() + "/vorlix-test-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable buffer with a terminating zero.
  std::vector<char> t(base.begin(), base.end());
  t.push_back('\0');
  // Without the directory the test's files would be written under /: it ends here.
  char* p = mkdtemp(t.data());
  if (!p) throw std::runtime_error("cannot make a directory " + base + ": " + strerror(errno));
  path_ = p;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error code overload reports a failed removal without throwing, as a destructor must not
  // throw.
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

void TempDir::write(std::string_view name, std::string_view content) const {
  std::filesystem::path p = file(name);
  // Lets a name hold subdirectories: "a/b.txt" creates a first. An existing file is replaced.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// A file that cannot be opened reads as an empty string.
std::string TempDir::read(std::string_view name) const {
  std::ifstream f(file(name), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<uint8_t> readFrom(int fd, size_t n) {
  std::vector<uint8_t> got;
  while (got.size() < n) {
    pollfd p{fd, POLLIN, 0};
    // The 5 s start again with each piece that arrives.
    if (poll(&p, 1, 5000) <= 0) break;
    uint8_t buf[4096];
    // Never asks for more than is missing, so later bytes stay in the descriptor: for n = 5000, at
    // most 4096 and then 904.
    ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
    if (r <= 0) break;
    got.insert(got.end(), buf, buf + r);
  }
  return got;
}

}  // namespace vx::test
