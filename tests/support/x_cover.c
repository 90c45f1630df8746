/* Covers the whole screen: maps a window over every other window, prints "covering" once the
   server has painted it, and keeps it there until killed; its end uncovers what lay below. */
#include <X11/Xlib.h>
#include <stdio.h>

int main(void) {
    Display* display = XOpenDisplay(NULL);
    if (!display) return 1;
    int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, DisplayWidth(display, screen),
                                        DisplayHeight(display, screen), 0, WhitePixel(display, screen),
                                        WhitePixel(display, screen));
    XSelectInput(display, window, ExposureMask);
    XMapRaised(display, window);
    XEvent event;
    do XNextEvent(display, &event);
    while (event.type != Expose);
    XSync(display, False);
    printf("covering\n");
    fflush(stdout);
    for (;;) XNextEvent(display, &event);
}
