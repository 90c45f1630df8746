/* Acts on the top-level window with the given title as Windows programs do, from outside the
   program that owns it. Usage: kelvarin-win-window TITLE WHAT, where WHAT is
     active, inactive  waits until the window is (or is not) the active window of the thread that
                       owns it: what GetActiveWindow returns in that thread, the test a program
                       makes before it acts on a key or a close request; then prints the word.
                       Watches until killed otherwise: the caller bounds the wait.
     escape, close     sends the window WM_KEYDOWN with VK_ESCAPE, or WM_CLOSE, and prints the
                       word once the window's thread has taken the message (a program's own
                       events then hold it). Nothing activates the window on the way; under
                       wine, X key events go to the active window only, and the X close box is
                       a click that activates the window first.
   Ends with 0 once done, 1 when there is no such window to send to. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

/* 1: the window is the active one of its thread, 0: it is not, -1: there is no such window. */
static int activeState(const char* title) {
    HWND window = FindWindowA(NULL, title);
    if (!window) return -1;
    DWORD thread = GetWindowThreadProcessId(window, NULL);
    GUITHREADINFO info;
    memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    if (!thread || !GetGUIThreadInfo(thread, &info)) return -1;
    return info.hwndActive == window;
}

static void report(const char* word) {
    /* Written as bytes: the C run-time would end a printed line with CR LF. */
    DWORD written = 0;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    WriteFile(out, word, (DWORD)strlen(word), &written, NULL);
    WriteFile(out, "\n", 1, &written, NULL);
}

int main(int argc, char** argv) {
    const char* what = argc == 3 ? argv[2] : "";
    if (strcmp(what, "active") == 0 || strcmp(what, "inactive") == 0) {
        int wanted = strcmp(what, "active") == 0;
        /* Polled: nothing tells another process when a thread's active window changes. */
        while (activeState(argv[1]) != wanted) Sleep(10);
        report(what);
        return 0;
    }
    if (strcmp(what, "escape") == 0 || strcmp(what, "close") == 0) {
        HWND window = FindWindowA(NULL, argv[1]);
        if (!window) return 1;
        if (strcmp(what, "escape") == 0) {
            /* lParam: one press of the key's scan code, as the keyboard driver reports it */
            UINT scanCode = MapVirtualKeyA(VK_ESCAPE, MAPVK_VK_TO_VSC);
            SendMessageA(window, WM_KEYDOWN, VK_ESCAPE, (LPARAM)(1 | (scanCode << 16)));
        } else {
            SendMessageA(window, WM_CLOSE, 0, 0);
        }
        report(what);
        return 0;
    }
    fprintf(stderr, "usage: %s TITLE active|inactive|escape|close\n", argv[0]);
    return 2;
}
