// Runs a launcher binary in a real window on a private virtual display and lets a test act
// like a player: read the screen as text, move the pointer, hold the left button, press
// Escape, use the close box, take the focus away and give it back, wait for the exit.
//
//   TempDir home, temp;
//   ScriptServer server;                       // the update server, on a free loopback port
//   LauncherWindow launcher({home.path(), temp.path(), server.port()});
//   ASSERT_TRUE(launcher.waitForText("NOTHING NEW")) << launcher.diagnosis();
//   launcher.clickCell(1, 12);                 // PLAY NOW
//   int code = -1;
//   ASSERT_TRUE(launcher.waitForExit(&code));
//
// Every launcher gets its own Xvfb (one launcher per display: screenshots copy what is on
// screen), so tests can run in parallel. Everything started is killed in the destructor.
// Needs Xvfb, xdotool and xwd, and the helper tools built beside the tests.
#pragma once

#include "tests/support/screen_text.h"
#include "tests/support/test_support.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// The variable that tells kelvarin-launcher-e2e (and its .exe under wine) the loopback port of
// its update server; it refuses to start without one.
inline constexpr const char* updatePortVariable = "KELVARIN_TEST_UPDATE_PORT";

struct LauncherRun {
    LauncherRun(std::string dataHome, std::string tempDir, unsigned short updatePort)
        : dataHome(std::move(dataHome)), tempDir(std::move(tempDir)),
          environment{{updatePortVariable, std::to_string(updatePort)}} {}

    std::string dataHome;  // XDG_DATA_HOME of the launcher: the data folder lies below it
    std::string tempDir;   // TMPDIR of the launcher (and its OpenGL shader cache)
    std::string program = builtProgram("kelvarin-launcher-e2e");
    // More variables to set; at first the update server's port. Add to it, do not replace it.
    std::vector<std::pair<std::string, std::string>> environment;
    // Under wine: kelvarin-win-window with its program and the window's title, run with the
    // launcher's environment to watch the window and send it Windows messages. Empty: SFML on
    // X11 asks the X server for the focus each time it tests it, so the X focus is the
    // launcher's own view of its active window.
    std::vector<std::string> windowsWindowTool;
};

// A private Xvfb (screen 1024 x 768 x 24) on a display number it picks itself.
class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    bool started() const { return !m_name.empty(); }
    const std::string& name() const { return m_name; }  // for example ":3"
    std::string log() const;                              // what the X server printed

private:
    bool startServer(int number);

    TempDir m_files;
    int m_pid = -1;
    std::string m_name;
};

class LauncherWindow {
public:
    explicit LauncherWindow(LauncherRun run);
    ~LauncherWindow();
    LauncherWindow(const LauncherWindow&) = delete;
    LauncherWindow& operator=(const LauncherWindow&) = delete;

    // Generous defaults: a loaded 2-core machine renders slowly in software.
    static constexpr int defaultDeadlineMs = 60000;

    const std::string& display() const { return m_display.name(); }
    // The launcher's X window id once it has been found (waitForWindow and the waits below
    // find it); empty before.
    const std::string& windowId() const { return m_windowId; }
    bool waitForWindow(int deadlineMs = defaultDeadlineMs);

    Screenshot screenshot();  // empty when there is no window to capture
    // What `xprop -id WINDOW [-f NAME FORMAT] NAME` prints about one property of the window,
    // for example windowProperty("_NET_WM_ICON", "32c") lists the icon as numbers.
    std::string windowProperty(const std::string& name, const std::string& format = "");
    ScreenText screenText();
    // Waits until the decoded screen satisfies the condition; keeps the last screen read.
    bool waitForScreen(const std::function<bool(const ScreenText&)>& condition,
                       int deadlineMs = defaultDeadlineMs);
    // Waits until some item reads exactly text (capitals, see TextItem).
    bool waitForText(const std::string& text, int deadlineMs = defaultDeadlineMs);
    const ScreenText& lastScreen() const { return m_lastScreen; }

    // Pointer and button. Positions are window pixels, or the centre of a character cell.
    void movePointer(int x, int y);
    void movePointerToCell(double column, double row);
    void pressLeftButton();
    void releaseLeftButton();
    // Down, held for the given time, up. The launcher samples the button once a frame, so a
    // hold of at least a few frames is seen; the default is about four frames.
    void holdLeftButton(int milliseconds = 130);
    void clickCell(double column, double row) {
        movePointerToCell(column, row);
        holdLeftButton();
    }
    // A click of a few milliseconds on a cell while the launcher draws no frame: it is stopped
    // (SIGSTOP) from before the button goes down until after it is up again, as a frame that
    // takes long would hold it, so the click begins and ends between two of its frames.
    void quickClickCellBetweenFrames(double column, double row, int milliseconds = 10);

    void pressEscape();
    void sendCloseRequest();  // the close box: WM_DELETE_WINDOW
    void takeFocusAway();     // maps another window and gives it the focus
    void giveFocusBack();
    bool hasFocus();
    // Waits until the launcher itself sees its window as the active one (or as not active):
    // under wine that follows the X focus only once the launcher has handled the focus event,
    // and only a focus the window held (without a window manager, giveFocusBack gives it).
    bool waitUntilActive(bool active, int deadlineMs = defaultDeadlineMs);
    // Under wine, through the Windows tool: "escape" (WM_KEYDOWN) or "close" (WM_CLOSE) sent
    // straight to the window, which activates nothing; true once the launcher's thread has
    // taken the message. (wine hands X key events to the active window only, and turns the
    // close box into a click that activates the window first.)
    bool sendWindowsMessage(const std::string& what);
    // Maps a window over the whole screen, the launcher's window included, and takes it away
    // again: what lay below must be drawn anew.
    void coverWithAnotherWindow();
    void uncover();
    // Unmaps the launcher's window and maps it again, as hiding and showing it would.
    void unmapWindow();
    void mapWindow();

    bool running();
    // Waits for the launcher to end; exitCode gets its status (128 + n when signal n ended it).
    bool waitForExit(int* exitCode, int deadlineMs = defaultDeadlineMs);
    std::string output() const;  // what the launcher wrote to standard output so far
    std::string diagnosis();     // last screen and output, for failure messages

private:
    std::string runTool(const std::vector<std::string>& argv, int* status = nullptr);
    void stopFocusThief();
    // Runs the Windows tool with the launcher's environment; true when it printed the word it
    // was given before the deadline.
    bool runWindowsWindowTool(const std::string& word, int deadlineMs);
    // Starts a helper tool that holds a window of its own until stopped; returns once it has
    // printed its ready line.
    int startWindowTool(const std::string& tool, int* output);
    static void stopWindowTool(int& pid, int& output);

    VirtualDisplay m_display;
    TempDir m_files;  // the launcher's captured output
    int m_pid = -1;
    int m_exitCode = -1;
    int m_focusThiefPid = -1;
    int m_focusThiefOutput = -1;
    int m_coverPid = -1;
    int m_coverOutput = -1;
    std::vector<std::pair<std::string, std::string>> m_environment;  // the launcher's changes to it
    std::vector<std::string> m_windowsWindowTool;
    std::string m_windowId;
    ScreenText m_lastScreen;
};

}  // namespace testsupport
