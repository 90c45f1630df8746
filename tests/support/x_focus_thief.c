/* Takes the keyboard focus away from every other window: maps a small window in the bottom
   right corner of the screen (clear of a centred 720 x 432 window), gives it the focus, prints
   "focused" and keeps it until killed. */
#include <X11/Xlib.h>
#include <stdio.h>

int main(void) {
    Display* display = XOpenDisplay(NULL);
    if (!display) return 1;
    int screen = DefaultScreen(display);
    int x = DisplayWidth(display, screen) - 24, y = DisplayHeight(display, screen) - 24;
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), x, y, 16, 16, 0,
                                        BlackPixel(display, screen), WhitePixel(display, screen));
    XSelectInput(display, window, StructureNotifyMask | FocusChangeMask);
    XMapWindow(display, window);
    XEvent event;
    do XNextEvent(display, &event);
    while (event.type != MapNotify);
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    do XNextEvent(display, &event);
    while (event.type != FocusIn);
    printf("focused\n");
    fflush(stdout);
    for (;;) XNextEvent(display, &event);
}
