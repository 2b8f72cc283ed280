// The window benchmark's clicker and frame watcher (scripts/bench-desktop-window.sh
// builds and runs it inside the virtual display):
//
//   window-clicks WEB_PID UI_PID DWELL_MS X,Y [X,Y ...]
//
// All input is XTEST, the X input xdotool sends. For each point (screen
// pixels, the centre of a row's check box):
//  1. the pointer goes onto the row, 200 px right of the box, and stays:
//     the web process's CPU until it is idle again is the hover's cost;
//  2. a click as a person makes it: the pointer goes onto the box, rests
//     DWELL_MS, and the button is pressed and released. The 16x16 pixels of
//     the box are read back from the X server about every millisecond until
//     they change and then stay the same for 300 ms, which is what a person
//     sees. The click's CPU runs from the pointer's move until the web
//     process is idle again.
// "Idle" is at most 0.05 s of CPU in the last 2.5 s (with software GL a
// pointer move starts animations, such as the overlay scroll bar fading in
// and, a second later, out, each frame of which is composited; a shorter
// window splits one move's cost between two measurements). Prints one line
// per click:
//
//   click N frame_ms=F first_change_ms=C web_cpu_s=W ui_cpu_s=U hover_web_cpu_s=H
//
// frame_ms: from just before the press is sent to the first poll that shows
// the box as it finally stays; first_change_ms: the first poll that differs
// at all. web_cpu_s / ui_cpu_s: utime+stime (every thread) of the web
// process and of the desktop program over the click. Exits 1 when a click
// shows no change within 30 s.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kBox = 16;

double now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void sleep_ms(double ms) {
  long ns = static_cast<long>(ms * 1e6);
  timespec t{ns / 1'000'000'000, ns % 1'000'000'000};
  nanosleep(&t, nullptr);
}

// utime + stime of every thread of `pid`, in seconds; -1 when it is gone.
double cpu_seconds(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // After the command come the state (field 3) ... utime (14), stime (15).
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) utime = std::stoull(field);
    if (index == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Waits until `pid` has used at most 0.05 s of CPU in the last 2.5 s (at
// most 60 s).
void wait_idle(long pid) {
  constexpr int kWindow = 25;  // samples of 100 ms
  std::vector<double> samples{cpu_seconds(pid)};
  for (double end = now_ms() + 60'000; now_ms() < end;) {
    sleep_ms(100);
    samples.push_back(cpu_seconds(pid));
    std::size_t n = samples.size();
    if (n > kWindow && samples[n - 1] - samples[n - 1 - kWindow] <= 0.05) return;
  }
}

void move_pointer(Display* display, int x, int y) {
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XSync(display, False);
}

struct ImageDeleter {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using Image = std::unique_ptr<XImage, ImageDeleter>;

std::string pixels(Display* display, int x, int y) {
  Image image(XGetImage(display, DefaultRootWindow(display), x - kBox / 2, y - kBox / 2, kBox, kBox, AllPlanes,
                        ZPixmap));
  if (!image) return {};
  return std::string(image->data, static_cast<std::size_t>(image->bytes_per_line) * kBox);
}

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s WEB_PID UI_PID DWELL_MS X,Y [X,Y ...]\n", argv[0]);
    return 2;
  }
  long web = std::atol(argv[1]);
  long ui = std::atol(argv[2]);
  double dwell = std::atof(argv[3]);
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!display || !XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor)) {
    std::fprintf(stderr, "window-clicks: no X display with the XTEST extension\n");
    return 2;
  }
  wait_idle(web);
  for (int i = 4; i < argc; ++i) {
    int x = 0, y = 0;
    if (std::sscanf(argv[i], "%d,%d", &x, &y) != 2) {
      std::fprintf(stderr, "window-clicks: bad point %s\n", argv[i]);
      return 2;
    }
    double hover_start = cpu_seconds(web);
    move_pointer(display.get(), x + 200, y);
    wait_idle(web);
    double hover_cpu = cpu_seconds(web) - hover_start;

    double web_before = cpu_seconds(web);
    double ui_before = cpu_seconds(ui);
    move_pointer(display.get(), x, y);
    sleep_ms(dwell);
    std::string before = pixels(display.get(), x, y);
    double start = now_ms();
    XTestFakeButtonEvent(display.get(), 1, True, CurrentTime);
    XTestFakeButtonEvent(display.get(), 1, False, CurrentTime);
    XSync(display.get(), False);

    // Every distinct picture of the box and when it was first seen; the
    // last one, once nothing has changed for 300 ms, is the result.
    std::vector<std::pair<std::string, double>> seen{{before, 0}};
    double changed_at = -1;
    for (double end = start + 30'000; now_ms() < end;) {
      std::string shown = pixels(display.get(), x, y);
      double at = now_ms() - start;
      if (shown != seen.back().first) {
        seen.emplace_back(shown, at);
        changed_at = at;
      } else if (changed_at >= 0 && at - changed_at >= 300) {
        break;
      }
      sleep_ms(1);
    }
    if (seen.size() < 2) {
      std::fprintf(stderr, "window-clicks: the box at %d,%d did not change within 30 s\n", x, y);
      return 1;
    }
    double frame = seen.back().second;
    for (std::size_t k = 1; k < seen.size(); ++k) {
      if (seen[k].first == seen.back().first) {
        frame = seen[k].second;
        break;
      }
    }
    wait_idle(web);
    std::printf("click %d frame_ms=%.1f first_change_ms=%.1f web_cpu_s=%.3f ui_cpu_s=%.3f hover_web_cpu_s=%.3f\n",
                i - 3, frame, seen[1].second, cpu_seconds(web) - web_before, cpu_seconds(ui) - ui_before,
                hover_cpu);
    std::fflush(stdout);
  }
  return 0;
}
