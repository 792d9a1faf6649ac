/*
 * Runs a private X display for tests and drives a window on it from outside. VirtualX starts the
 * Xvfb process and learns its display number through a pipe; that display string then goes to
 * serverWindow, whose decimal id typeInto and askWindowToClose take. Window lookup and the close
 * request use short-lived Xlib connections, while keys go through the xdotool program by way of
 * run.
 */
#include "support/x_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vx::test {

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  // An end of p.size() makes start p.size() + 1, which ends the loop after the last entry. Empty
  // entries are skipped.
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::string run(const std::string& command) {
  std::string out;
  // The command follows timeout directly, so it must begin with a program, not a variable
  // assignment; hence the env in typeInto.
  FILE* p = ::popen(("timeout 10 " + command + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

VirtualX::VirtualX(int width, int height) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(fds[0]);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // The write end stays open across exec, so Xvfb can use this descriptor number.
    std::string fd = std::to_string(fds[1]);
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
             "tcp", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  // Xvfb writes its display number once it accepts clients.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // With the parent's write end closed, a child that dies makes read return 0 and ends the wait
  // early. The ten seconds apply to each byte; "99\n" gives ":99".
  while (::poll(&p, 1, 10000) > 0) {
    char c;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (!number.empty()) display_ = ":" + number;
}

VirtualX::~VirtualX() {
  // Without this guard, a pid_ of -1 would make kill signal every process it may.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string serverWindow(const std::string& display) {
  ::Display* d = XOpenDisplay(display.c_str());
  if (!d) return "";
  // The top-level windows (there is no window manager to put frames round them), looked at
  // every few milliseconds: a test may have to act on the window as soon as it shows.
  std::string id;
  // 5000 rounds with 2 ms sleeps wait at least ten seconds before giving up.
  for (int i = 0; i < 5000 && id.empty(); ++i) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
      for (unsigned int k = 0; k < n && id.empty(); ++k) {
        XClassHint hint{};
        if (!XGetClassHint(d, children[k], &hint)) continue;
        if (hint.res_name && std::string(hint.res_name) == "vorlix")
          id = std::to_string(children[k]);
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
      }
      if (children) XFree(children);
    }
    if (id.empty()) ::usleep(2000);
  }
  XCloseDisplay(d);
  return id;
}

void typeInto(const std::string& display, const std::string& windowId, const std::string& keys) {
  const std::string xdotool = "env DISPLAY=" + display + " xdotool ";
  // Keys go to the focused window, so focus must have arrived first; --sync waits for it.
  run(xdotool + "windowfocus --sync " + windowId);
  run(xdotool + "key --delay 30 " + keys);
}

bool askWindowToClose(const std::string& display, const std::string& windowId) {
  ::Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  const ::Window window = std::strtoul(windowId.c_str(), nullptr, 10);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &event);
  XFlush(d);
  XCloseDisplay(d);
  // True means the request was sent, not that the window has closed.
  return true;
}

}  // namespace vx::test
