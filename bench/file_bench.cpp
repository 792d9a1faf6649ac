// Prints what the EXE file functions cost through the real server: bytes per second for read
// file and write file (text and binary rows), read line requests per second, and open and
// close pairs per second for a file in the current directory and for one found in the
// install directory's "doc" (the last place searched); and in a directory of 100 000 entries,
// the open of a name in the wrong case (the first and the later ones), a search miss, a create
// and a delete, each against the open of the exact name in the same run.
//
//   file_bench [path-to-vorlix]

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/per_call.h"

namespace {

// One running server and this end of its link. Requests are byte vectors begun by request() and
// filled with word(), then written by send(); take() and takeWord() read the replies in the order
// they come. Replies carry no marker that this code could resynchronize on, so a caller must take
// every byte of one reply before it reads the next. The in buffer holds bytes that arrived but
// that no take() has claimed yet.
struct Board {
  pid_t pid = -1;
  int link = -1;
  std::vector<uint8_t> in;

  void send(const std::vector<uint8_t>& b) {
    for (size_t off = 0; off < b.size();) {
      ssize_t w = write(link, b.data() + off, b.size() - off);
      // A write may accept only part of a large request, so off moves by what went out and the
      // rest follows in the next round.
      if (w > 0) off += static_cast<size_t>(w);
    }
  }
  // Appends v as four bytes, lowest first: 2000 is 0x7D0 and goes out as D0 07 00 00. The cast to
  // unsigned makes the shifts well defined for negative values too.
  void word(std::vector<uint8_t>& b, int32_t v) {
    for (int k = 0; k < 4; ++k)
      b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k)));
  }
  // Blocks until n bytes are there and returns exactly those. One read may bring more than was
  // asked for; the surplus stays in the buffer for the next call. With n = 0 it returns an empty
  // vector without touching the link.
  std::vector<uint8_t> take(size_t n) {
    while (in.size() < n) {
      uint8_t buf[65536];
      ssize_t r = read(link, buf, sizeof buf);
      if (r <= 0) {
        std::fprintf(stderr, "the link closed\n");
        std::exit(1);
      }
      in.insert(in.end(), buf, buf + r);
    }
    std::vector<uint8_t> r(in.begin(), in.begin() + static_cast<long>(n));
    in.erase(in.begin(), in.begin() + static_cast<long>(n));
    return r;
  }
  int32_t takeWord() {
    auto b = take(4);
    // The top byte is widened to unsigned first, since 0x80 or more shifted by 24 does not fit an
    // int. Four FF bytes come out as -1.
    return static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24));
  }
  std::vector<uint8_t> request(int fn) { return {0xFF, 1, static_cast<uint8_t>(fn)}; }
  // Sends the name as a length and its bytes, with no terminating zero, then the access word. The
  // handle is returned unchecked.
  int32_t open(const std::string& name, int access, bool create = false) {
    auto b = request(create ? 6 : 0);
    word(b, static_cast<int32_t>(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    word(b, access);
    send(b);
    int32_t h = takeWord();
    // The reply has a second word; left in the buffer, it would be taken for the next request's
    // answer.
    takeWord();
    return h;
  }
  void close(int32_t h) {
    auto b = request(7);
    word(b, h);
    send(b);
    // Waiting for the reply makes a timed open and close cover two full round trips.
    takeWord();
  }
};

// Forks a server whose link is descriptor 3, the number VORLIX_LINK names. The child changes to
// cwd before the exec, so a relative bin is resolved from there.
Board start(const char* bin, const std::string& cwd, const std::string& install) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  Board s;
  s.pid = fork();
  if (s.pid == 0) {
    dup2(sv[1], 3);
    int null = ::open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    setenv("VORLIX_LINK", "fd:3", 1);
    setenv("VORLIX_VIDEO", "none", 1);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execl(bin, bin, "-d", install.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the parent's copy closed, a server that exits makes read() return 0, and take() stops
  // instead of waiting forever.
  close(sv[1]);
  s.link = sv[0];
  return s;
}

double since(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  const char* bin = argc > 1 ? argv[1] : VORLIX_BIN;
  // A writable array, because mkdtemp puts the chosen name in place of the X's.
  char tmpl[] = "/tmp/vorlix-file-bench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string work = dir + "/work", install = dir + "/inst";
  std::filesystem::create_directories(work);
  std::filesystem::create_directories(install + "/doc");
  const int size = 4 << 20;
  {
    std::ofstream f(work + "/data.txt", std::ios::binary);
    std::string line(78, 'x');
    // Each line is 78 + 2 = 80 bytes, so the loop writes 52,429 lines, 4,194,320 bytes, the first
    // multiple of 80 not below size.
    for (int n = 0; n < size; n += 80) f << line << "\r\n";
  }
  std::ofstream(install + "/doc/far.f") << "x";

  Board s = start(bin, work, install);

  for (int access : {3, 0}) {
    int32_t h = s.open("data.txt", access);
    auto a = std::chrono::steady_clock::now();
    long total = 0;
    for (;;) {
      auto b = s.request(13);
      s.word(b, h);
      s.word(b, 2000);
      s.send(b);
      int32_t n = s.takeWord();
      s.take(static_cast<size_t>(n));
      s.takeWord();
      // Tested only after the trailing word is taken, so that the close below finds its own reply.
      if (n == 0) break;
      total += n;
    }
    double t = since(a);
    std::printf("read file, %s row: %ld bytes in %.2f s, %.1f MB/s\n",
                access == 3 ? "binary" : "text", total, t, total / t / 1e6);
    s.close(h);
  }

  for (int access : {4, 1}) {
    int32_t h = s.open("out.dat", access, true);
    std::vector<uint8_t> data(2000, 'y');
    // Line ends at 79, 159 and so on to 1999 make the block 25 whole lines of 80 bytes.
    for (size_t i = 79; i < data.size(); i += 80) data[i] = '\n';
    auto a = std::chrono::steady_clock::now();
    long total = 0;
    // Goes past size by less than one block: 2,098 requests, 4,196,000 bytes.
    while (total < size) {
      auto b = s.request(14);
      s.word(b, h);
      s.word(b, 2000);
      b.insert(b.end(), data.begin(), data.end());
      s.send(b);
      s.takeWord();
      total += 2000;
    }
    // Closed before the clock is read, so work the server leaves until the close counts as
    // writing.
    s.close(h);
    double t = since(a);
    std::printf("write file, %s row: %ld bytes in %.2f s, %.1f MB/s\n",
                access == 4 ? "binary" : "text", total, t, total / t / 1e6);
  }

  {
    int32_t h = s.open("data.txt", 0);
    auto a = std::chrono::steady_clock::now();
    int lines = 0;
    for (; lines < 20000; ++lines) {
      auto b = s.request(8);
      s.word(b, h);
      s.word(b, 299);
      s.send(b);
      int32_t n = s.takeWord();
      // The text is followed by two more words, hence the 8. At one line per request, 20,000
      // requests stay well short of the file's 52,429 lines.
      s.take(static_cast<size_t>(n) + 8);
    }
    std::printf("read line: %.0f requests/s\n", lines / since(a));
    s.close(h);
  }

  for (const char* name : {"data.txt", "far.f"}) {
    auto a = std::chrono::steady_clock::now();
    const int n = 5000;
    for (int i = 0; i < n; ++i) s.close(s.open(name, 3));
    std::printf("open and close of %s: %.0f pairs/s\n", name, n / since(a));
  }

  s.send({0xFF, 0, 0});
  // The first server is gone before the next measurements, so it takes no CPU time from them.
  waitpid(s.pid, nullptr, 0);

  // A directory of 100 000 entries: names found whatever their case, against the exact name.
  {
    std::string big = dir + "/big";
    std::filesystem::create_directories(big);
    const int entries = 100000;
    for (int i = 0; i < entries; ++i) {
      int fd = ::open((big + "/file" + std::to_string(i) + ".dat").c_str(),
                      O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
    // The machine's own cost of one listing of the directory, for the first lookup.
    auto a = std::chrono::steady_clock::now();
    // The count includes the "." and ".." entries, so it normally prints as two more than entries.
    long listed = 0;
    if (DIR* d = ::opendir(big.c_str())) {
      while (::readdir(d)) ++listed;
      ::closedir(d);
    }
    double listing = since(a) * 1e3;
    // Started only once the directory is full, so the first wrong-case open below meets a server
    // that has looked up nothing yet.
    Board b = start(bin, big, install);
    // Milliseconds per call of f(i), over n calls.
    auto msPer = [](int n, const std::function<void(int)>& f) {
      // The counter runs on from call to call, so f gets 0, 1, 2 and so on, and the tests below
      // can form a new name each time.
      int i = 0;
      return vx::bench::perCall(n, [&] { f(i++); }) / 1e3;
    };
    auto perOpen = [&](const std::string& name, int n) {
      return msPer(n, [&](int) { b.close(b.open(name, 3)); });
    };
    double exact = perOpen("file500.dat", 2000);
    // Must stay a single call ahead of the next line: any earlier wrong-case open would take over
    // the cost that this one is meant to show.
    double first = perOpen("FILE77.DAT", 1);
    double after = perOpen("FILE77.DAT", 2000);
    const int n = 1000;
    // A different name each time, so no miss repeats an earlier one. There is no handle to close.
    double miss = msPer(n, [&](int i) { b.open("MISSING" + std::to_string(i) + ".DAT", 3); });
    double create =
        msPer(n, [&](int i) { b.close(b.open("New" + std::to_string(i) + ".dat", 4, true)); });
    // Deletes what the create step made, so it must follow it with the same n: New7.dat is asked
    // for as NEW7.DAT.
    double remove = msPer(n, [&](int i) {
      std::string name = "NEW" + std::to_string(i) + ".DAT";
      auto r = b.request(3);
      b.word(r, static_cast<int32_t>(name.size()));
      r.insert(r.end(), name.begin(), name.end());
      b.send(r);
      b.takeWord();
    });
    std::printf("directory of %d entries, exact-name open and close: %.3f ms\n", entries, exact);
    std::printf("  one listing of the directory by this program: %.3f ms (%ld entries)\n", listing,
                listed);
    // The first lookup is set against the plain listing; the other ratios are against the
    // exact-name open.
    std::printf("  wrong-case open and close, the first: %.3f ms (%.1fx the listing)\n", first,
                first / listing);
    std::printf("  wrong-case open and close, after the first: %.3f ms (%.2fx)\n", after,
                after / exact);
    std::printf("  open of a name found nowhere (all five places): %.3f ms (%.2fx)\n", miss,
                miss / exact);
    std::printf("  create and close of a new name: %.3f ms (%.2fx)\n", create, create / exact);
    std::printf("  delete in the wrong case: %.3f ms (%.2fx)\n", remove, remove / exact);
    b.send({0xFF, 0, 0});
    waitpid(b.pid, nullptr, 0);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
