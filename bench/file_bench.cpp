// Prints what the EXE file functions cost through the real server: bytes per second for read
// file and write file (text and binary rows), read line requests per second, and open and
// close pairs per second for a file in the current directory, each beside a minimal responder
// that answers the same requests over the same kind of link in the same run (one stdio call
// for each); open and close of one found in the install directory's "doc" (the last place
// searched); in a directory of 100 000 entries, the open of a name in the wrong case (the
// first and the later ones), a search miss, a create and a delete, each against the open of
// the exact name in the same run; and in a directory of 1.2 million entries, more than the
// case-blind lookup keeps, the open of a name in the wrong case against one listing of it.
//
//   file_bench [path-to-vorlix] [--no-huge]   (--no-huge: without the 1.2 million entries)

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
#include <cstring>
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

// The minimal responder: answers the requests that the rows send (open, create, close, read
// file, write file, read line) with one stdio call each, from the directory `cwd`, until the
// end of the session.
[[noreturn]] void respond(int link, const std::string& cwd) {
  if (chdir(cwd.c_str()) != 0) _exit(126);
  Board b;
  b.link = link;
  std::vector<FILE*> files;
  auto file = [&](int32_t h) { return h >= 0 && h < int32_t(files.size()) ? files[h] : nullptr; };
  std::vector<uint8_t> data;
  for (;;) {
    auto head = b.take(2);
    if (head[1] == 0) _exit(0);
    int fn = b.take(1)[0];
    std::vector<uint8_t> r;
    if (fn == 0 || fn == 6) {
      auto name = b.take(static_cast<size_t>(b.takeWord()));
      int32_t access = b.takeWord();
      const char* mode = fn == 6 ? "w+b" : access == 3 || access == 0 ? "rb" : "r+b";
      FILE* f = std::fopen(std::string(name.begin(), name.end()).c_str(), mode);
      files.push_back(f);
      b.word(r, f ? int32_t(files.size() - 1) : -1);
      b.word(r, f ? 0 : 2);
    } else if (fn == 7) {
      int32_t h = b.takeWord();
      if (FILE* f = file(h)) std::fclose(f), files[h] = nullptr;
      b.word(r, 0);
    } else if (fn == 13 || fn == 8) {
      FILE* f = file(b.takeWord());
      int32_t count = b.takeWord();
      data.resize(static_cast<size_t>(count));
      size_t n = 0;
      if (f && fn == 13) n = std::fread(data.data(), 1, data.size(), f);
      // A line goes without its end, then the flag of a line.
      if (f && fn == 8 && std::fgets(reinterpret_cast<char*>(data.data()), count, f))
        for (n = std::strlen(reinterpret_cast<char*>(data.data()));
             n > 0 && (data[n - 1] == '\n' || data[n - 1] == '\r');)
          --n;
      b.word(r, static_cast<int32_t>(n));
      r.insert(r.end(), data.begin(), data.begin() + static_cast<long>(n));
      if (fn == 8) b.word(r, -1);
      b.word(r, 0);
    } else if (fn == 14) {
      FILE* f = file(b.takeWord());
      auto bytes = b.take(static_cast<size_t>(b.takeWord()));
      b.word(r, f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() ? 0 : 5);
    } else {
      _exit(2);
    }
    b.send(r);
  }
}

Board startResponder(const std::string& cwd) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  Board s;
  s.pid = fork();
  if (s.pid == 0) {
    close(sv[0]);
    respond(sv[1], cwd);
  }
  close(sv[1]);
  s.link = sv[0];
  return s;
}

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

[[noreturn]] void fail(const char* row, long got) {
  std::fprintf(stderr, "file_bench: the %s row did not run (%ld)\n", row, got);
  std::exit(1);
}

double since(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

// Makes `entries` empty files file0.dat, file1.dat, ... in `dir`; the time of one listing of
// it by this program (ms), and how many entries that listing saw.
double fill(const std::string& dir, int entries, long& listed) {
  std::filesystem::create_directories(dir);
  for (int i = 0; i < entries; ++i) {
    int fd = ::open((dir + "/file" + std::to_string(i) + ".dat").c_str(),
                    O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
  auto a = std::chrono::steady_clock::now();
  listed = 0;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (::readdir(d)) ++listed;
    ::closedir(d);
  }
  return since(a) * 1e3;
}

// Milliseconds per call of f(i), over n calls.
double msPer(int n, const std::function<void(int)>& f) {
  int i = 0;
  return vx::bench::perCall(n, [&] { f(i++); }) / 1e3;
}

// Milliseconds per open and close of `name`, over n pairs; fails when the name is not found.
double perOpen(Board& b, const std::string& name, int n) {
  return msPer(n, [&](int) {
    int32_t h = b.open(name, 3);
    if (h < 0) fail(("open of " + name).c_str(), h);
    b.close(h);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const char* bin = argc > 1 && argv[1][0] != '-' ? argv[1] : VORLIX_BIN;
  bool huge = !(argc > 1 && std::string(argv[argc - 1]) == "--no-huge");
  char tmpl[] = "/tmp/vorlix-file-bench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string work = dir + "/work", install = dir + "/inst";
  std::filesystem::create_directories(work);
  std::filesystem::create_directories(install + "/doc");
  const int size = 4 << 20;
  {
    std::ofstream f(work + "/data.txt", std::ios::binary);
    std::string line(78, 'x');
    for (int n = 0; n < size; n += 80) f << line << "\r\n";
  }
  std::ofstream(install + "/doc/far.f") << "x";

  // The same rows through the server and through the minimal responder.
  struct Rows {
    double read[2], write[2], lines, pairs;  // read and write: binary, text (MB/s)
  };
  auto measure = [&](Board& s) {
    Rows rows{};
    for (int k = 0; k < 2; ++k) {
      int32_t h = s.open("data.txt", k == 0 ? 3 : 0);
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
        if (n == 0) break;
        total += n;
      }
      rows.read[k] = total / since(a) / 1e6;
      s.close(h);
      // The text row gives each line's end as one byte.
      if (total < size / 80 * 79) fail("read file", total);
    }
    for (int k = 0; k < 2; ++k) {
      int32_t h = s.open("out.dat", k == 0 ? 4 : 1, true);
      std::vector<uint8_t> data(2000, 'y');
      for (size_t i = 79; i < data.size(); i += 80) data[i] = '\n';
      auto a = std::chrono::steady_clock::now();
      long total = 0, errors = 0;
      while (total < size) {
        auto b = s.request(14);
        s.word(b, h);
        s.word(b, 2000);
        b.insert(b.end(), data.begin(), data.end());
        s.send(b);
        errors += s.takeWord() != 0;
        total += 2000;
      }
      s.close(h);
      rows.write[k] = total / since(a) / 1e6;
      if (errors != 0) fail("write file", errors);
    }
    {
      int32_t h = s.open("data.txt", 0);
      auto a = std::chrono::steady_clock::now();
      int lines = 0;
      long got = 0;
      for (; lines < 20000; ++lines) {
        auto b = s.request(8);
        s.word(b, h);
        s.word(b, 299);
        s.send(b);
        int32_t n = s.takeWord();
        got += n;
        s.take(static_cast<size_t>(n) + 8);
      }
      rows.lines = lines / since(a);
      s.close(h);
      if (got < 78L * lines) fail("read line", got);
    }
    {
      auto a = std::chrono::steady_clock::now();
      const int n = 5000;
      for (int i = 0; i < n; ++i) {
        int32_t h = s.open("data.txt", 3);
        if (h < 0) fail("open", h);
        s.close(h);
      }
      rows.pairs = n / since(a);
    }
    return rows;
  };
  Board peer = startResponder(work);
  Rows limit = measure(peer);
  peer.send({0xFF, 0, 0});
  waitpid(peer.pid, nullptr, 0);

  Board s = start(bin, work, install);
  Rows got = measure(s);
  for (int k = 0; k < 2; ++k)
    std::printf("read file, %s row: %.1f MB/s; a minimal responder %.1f MB/s (%.2fx)\n",
                k == 0 ? "binary" : "text", got.read[k], limit.read[k],
                got.read[k] / limit.read[k]);
  for (int k = 0; k < 2; ++k)
    std::printf("write file, %s row: %.1f MB/s; a minimal responder %.1f MB/s (%.2fx)\n",
                k == 0 ? "binary" : "text", got.write[k], limit.write[k],
                got.write[k] / limit.write[k]);
  std::printf("read line: %.0f requests/s; a minimal responder %.0f (%.2fx)\n", got.lines,
              limit.lines, got.lines / limit.lines);
  std::printf("open and close of data.txt: %.0f pairs/s; a minimal responder %.0f (%.2fx)\n",
              got.pairs, limit.pairs, got.pairs / limit.pairs);
  {
    auto a = std::chrono::steady_clock::now();
    const int n = 5000;
    for (int i = 0; i < n; ++i) s.close(s.open("far.f", 3));
    std::printf(
        "open and close of far.f (the last place searched): %.0f pairs/s (%.2fx data.txt)\n",
        n / since(a), n / since(a) / got.pairs);
  }

  s.send({0xFF, 0, 0});
  waitpid(s.pid, nullptr, 0);

  // A directory of 100 000 entries: names found whatever their case, against the exact name.
  {
    std::string big = dir + "/big";
    const int entries = 100000;
    long listed = 0;
    // The machine's own cost of one listing of the directory, for the first lookup.
    double listing = fill(big, entries, listed);
    Board b = start(bin, big, install);
    double exact = perOpen(b, "file500.dat", 2000);
    double first = perOpen(b, "FILE77.DAT", 1);
    double after = perOpen(b, "FILE77.DAT", 2000);
    const int n = 1000;
    double miss = msPer(n, [&](int i) { b.open("MISSING" + std::to_string(i) + ".DAT", 3); });
    double create =
        msPer(n, [&](int i) { b.close(b.open("New" + std::to_string(i) + ".dat", 4, true)); });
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
    std::filesystem::remove_all(big);
  }

  // A directory of 1.2 million entries, more than the case-blind lookup keeps: each
  // wrong-case open looks through it, against one listing of it by this program.
  if (huge) {
    std::string large = dir + "/huge";
    const int entries = 1'200'000;
    long listed = 0;
    double listing = fill(large, entries, listed);
    Board b = start(bin, large, install);
    double exact = perOpen(b, "file500.dat", 200);
    double first = perOpen(b, "FILE77.DAT", 1);
    double after = perOpen(b, "FILE77.DAT", 5);
    std::printf("directory of %d entries, exact-name open and close: %.3f ms\n", entries, exact);
    std::printf("  one listing of the directory by this program: %.1f ms (%ld entries)\n", listing,
                listed);
    std::printf("  wrong-case open and close, the first: %.1f ms (%.2fx the listing)\n", first,
                first / listing);
    std::printf("  wrong-case open and close, after the first: %.1f ms (%.2fx the listing)\n",
                after, after / listing);
    b.send({0xFF, 0, 0});
    waitpid(b.pid, nullptr, 0);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
