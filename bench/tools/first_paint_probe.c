/* Times a program from exec to the first paint of its page, as the X server shows it:
 * starts the command, finds its top-level window by title and samples a grid of points in
 * it until nearly all of them show the page (a dark pixel that is neither the window's
 * background colour, shown until the page paints, nor black, nor the toolkit's light grey).
 * Prints the milliseconds and leaves the program running; its pid goes to standard error.
 *   first_paint_probe TITLE R G B TIMEOUT_S -- COMMAND [ARG...] */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int ignore_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static pid_t window_pid(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long n, left;
  unsigned char* data = NULL;
  pid_t pid = 0;
  Atom prop = XInternAtom(d, "_NET_WM_PID", False);
  if (XGetWindowProperty(d, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &n, &left, &data) ==
          Success &&
      data) {
    if (n == 1) pid = (pid_t) * (unsigned long*)data;
    XFree(data);
  }
  return pid;
}

/* The window of `pid` with this title: a window of an earlier run that is still closing
 * must not count. */
static Window find_window(Display* d, Window w, const char* title, pid_t pid) {
  char* name = NULL;
  if (XFetchName(d, w, &name) && name) {
    int same = strcmp(name, title) == 0;
    XFree(name);
    if (same && window_pid(d, w) == pid) return w;
  }
  Window root, parent, *children = NULL;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < n && !found; ++i) found = find_window(d, children[i], title, pid);
  if (children) XFree(children);
  return found;
}

static int is_page_pixel(unsigned long p, int r, int g, int b) {
  int pr = (p >> 16) & 0xff, pg = (p >> 8) & 0xff, pb = p & 0xff;
  if (pr == r && pg == g && pb == b) return 0;
  if (pr == 0 && pg == 0 && pb == 0) return 0;
  return pr < 80 && pg < 80 && pb < 90;
}

int main(int argc, char** argv) {
  if (argc < 8 || strcmp(argv[6], "--") != 0) {
    fprintf(stderr, "usage: first_paint_probe TITLE R G B TIMEOUT_S -- COMMAND [ARG...]\n");
    return 2;
  }
  const char* title = argv[1];
  int r = atoi(argv[2]), g = atoi(argv[3]), b = atoi(argv[4]);
  double timeout = atof(argv[5]) * 1e3;
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "first_paint_probe: no display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);

  double start = now_ms();
  pid_t pid = fork();
  if (pid == 0) {
    /* The program's own output goes to standard error, so a caller reading ours gets
     * the figure alone and is not held open by the program. */
    dup2(2, 1);
    execvp(argv[7], argv + 7);
    _exit(127);
  }
  fprintf(stderr, "%d\n", (int)pid);

  Window w = 0;
  while (now_ms() - start < timeout) {
    if (!w) w = find_window(d, DefaultRootWindow(d), title, pid);
    if (w) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable && a.width > 100) {
        int hits = 0, total = 0;
        for (int gy = 1; gy <= 8; ++gy) {
          for (int gx = 1; gx <= 8; ++gx) {
            int x = a.width * gx / 9, y = a.height * gy / 9;
            XImage* img = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
            ++total;
            if (img) {
              hits += is_page_pixel(XGetPixel(img, 0, 0), r, g, b);
              XDestroyImage(img);
            }
          }
        }
        if (hits * 10 >= total * 9) {
          printf("%.1f\n", now_ms() - start);
          return 0;
        }
      }
    }
    usleep(2000);
  }
  fprintf(stderr, "first_paint_probe: no page painted within the timeout\n");
  kill(pid, SIGTERM);
  return 1;
}
