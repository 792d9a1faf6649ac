#pragma once
// Runs the real vorlix binary with the test playing the board on the other end of its link
// (a socket handed over as VORLIX_LINK=fd:3), and reading what it shows on standard output
// (a pipe, or a pseudo-terminal).

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::test {

struct ServerOptions {
  std::string program;            // the program to run (default: the built vorlix)
  std::vector<std::string> args;  // the command line after the program name
  std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing) the defaults
  bool pty = false;           // standard input, output and error on a pseudo-terminal
  bool ptyStdinPipe = false;  // with a pty: standard input is a pipe (stdinText, keepStdinOpen)
  // With a pty: standard output is a pipe (output()), as in `vorlix | tee`; what reaches the
  // terminal is then in errors().
  bool ptyStdoutPipe = false;
  int rows = 25, columns = 80;
  std::string cwd;             // working directory (default: the test's)
  std::string stdinText;       // a pipe: what standard input holds (then end of file)
  bool keepStdinOpen = false;  // a pipe: the test writes keys into it
  bool link = true;            // give the server a link (VORLIX_LINK=fd:3)
  // System calls that fail in the server with the given error number (a seccomp filter), to
  // play a host or a kernel that refuses or lacks them.
  std::vector<std::pair<long, int>> failingSyscalls;
  int maxOpenFiles = 0;  // the server's descriptor limit (RLIMIT_NOFILE); 0 leaves it
  size_t maxMemory = 0;  // the server's address space limit in bytes (RLIMIT_AS); 0 leaves it
};

class ServerProcess {
 public:
  explicit ServerProcess(ServerOptions options);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // The board's side of the link.
  void send(std::initializer_list<int> bytes);
  void send(const std::vector<uint8_t>& bytes);
  void sendWord(int32_t value);
  void sendString(std::string_view text);        // a link string: length word, then the bytes
  void request(int serviceClass, int function);  // escape byte, class, function code
  void stopServer(int exitCode);                 // the stop request with its exit code byte
  // Exactly n bytes from the server; the test fails (and fewer come back) on a timeout.
  std::vector<uint8_t> receive(size_t n, int timeoutMs = 5000);
  int32_t receiveWord(int timeoutMs = 5000);
  std::string receiveString(int timeoutMs = 5000);
  // Whatever the server sends until the link has been quiet for quietMs.
  std::vector<uint8_t> receiveUntilQuiet(int quietMs = 300);
  void closeLink();
  // Sends a request that the server answers at once (key available) and waits for the
  // answer: once it is back, the server loop runs (with the terminal in the server's mode)
  // and has taken every byte sent before. `after` goes in the same write, right behind the
  // request, so that it is on the link before the answer comes back.
  void roundTrip(const std::vector<uint8_t>& after = {});
  // Takes a link that the test connected itself (for links other than fd:3).
  void adoptLink(int fd);
  // While held, the board takes no bytes off the link: its buffers fill up and the server's
  // writes have to wait.
  void holdLink(bool hold) { holdLink_ = hold; }
  // While held, nobody reads the server's standard output (a pipe): its writes have to wait.
  void holdOutput(bool hold) { holdOutput_ = hold; }

  // The screen: everything written to standard output (and, on a pty, the terminal) so far.
  const std::string& output();
  const std::string& errors();  // standard error (pipes only; on a pty it is in output())
  bool waitForOutput(std::string_view needle, int timeoutMs = 5000);
  bool waitForErrors(std::string_view needle, int timeoutMs = 5000);  // on standard error
  // Keys typed at the keyboard (the pty, or the standard input pipe).
  void type(std::string_view bytes);
  void closeStdin();
  int ptyMaster() const { return master_; }
  // Called with every piece of standard output (or terminal output) as it is read; a test
  // that plays the terminal answers the server's questions from here (with type()).
  std::function<void(std::string_view)> onOutput;
  // The pty's terminal modes when the server started, and now.
  const termios& initialTermios() const { return initialTermios_; }
  termios currentTermios() const;

  // Waits for the end; returns the exit code, or 128 + the signal that killed it, or -1 on
  // a timeout (then the process is killed). A sanitizer's report or exit code fails the
  // test (the destructor looks for a report too).
  int waitExit(int timeoutMs = 10000);
  void signal(int sig);
  // Waits until the server sleeps in the kernel in a function whose name holds `where` (its
  // wait channel in /proc: "poll" for a poll, "wait_for_partner" for the open of a FIFO whose
  // other end nobody has opened yet). The test fails on a timeout.
  bool waitUntilAsleep(std::string_view where, int timeoutMs = 5000);
  // Waits until the server has taken every byte sent on the link off the socket (it may not
  // have acted on them yet).
  bool waitUntilTaken(int timeoutMs = 5000);
  pid_t pid() const { return pid_; }

 private:
  void pump(int timeoutMs);
  // Pumps until `text` (the output or the errors so far) holds the needle, or the time is up.
  bool waitIn(const std::string& text, std::string_view needle, int timeoutMs);
  bool reap();  // true once the server has ended (its status is then in status_)
  void checkSanitizerReport();

  pid_t pid_ = -1;
  int link_ = -1, out_ = -1, err_ = -1, in_ = -1, master_ = -1;
  std::string output_, errors_;
  size_t outputChecked_ = 0, errorsChecked_ = 0;  // how much of each has been searched
  std::vector<uint8_t> linkBuffer_;
  termios initialTermios_{};
  int status_ = -1;
  bool exited_ = false;
  bool holdLink_ = false;
  bool holdOutput_ = false;
  bool terminalInErrors_ = false;
};

// Little helpers for building expected byte strings.
std::vector<uint8_t> word(int32_t v);
std::vector<uint8_t> bytes(std::string_view s);
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b);

// A TCP socket listening on a free loopback port, and that port; the test closes it.
int listenOnLoopback(int& port);

// A fresh empty directory under the test temporary directory, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  void write(std::string_view name, std::string_view content) const;
  std::string read(std::string_view name) const;

 private:
  std::string path_;
};

// Exactly n bytes from a descriptor the test reads itself (the board's end of a pipe link),
// or fewer when none came for 5 s or it closed.
std::vector<uint8_t> readFrom(int fd, size_t n);

}  // namespace vx::test
