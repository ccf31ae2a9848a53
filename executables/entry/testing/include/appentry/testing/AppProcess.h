#pragma once

// An application as a real process for the tests: a user of its own (HOME, the XDG folders and
// the settings in a temporary folder), an X display of its own, its log file read as it grows,
// and its windows found and answered with xdotool.

#include <testsupport/PrivateDisplay.h>
#include <testsupport/TemporaryDir.h>

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zv::app::test {

using namespace std::chrono_literals;

/// Long enough for a start on a loaded machine.
inline constexpr std::chrono::milliseconds START_TIMEOUT = 60s;

/// The folders of one user.
class UserHome
{
public:
    UserHome();

    const std::filesystem::path& root() const { return m_dir.path(); }
    /// Nested below folders that do not exist before the program runs.
    std::filesystem::path dataFolder() const;
    std::filesystem::path crashFolder() const { return dataFolder() / "dump"; }
    std::filesystem::path logFolder() const { return dataFolder() / "log"; }
    std::filesystem::path sampleDataFolder() const;
    /// The settings file of the application named application ("Sarnik", "Kelvo").
    std::filesystem::path settingsFile(const std::string& application) const;
    QProcessEnvironment environment() const;

private:
    zv::test::TemporaryDir m_dir;
};

struct Window
{
    enum class Kind
    {
        Normal,
        Splash,
        Dialog,
        Other,
    };
    std::string id;
    /// From the window's type as the toolkit gives it to the X server.
    Kind kind = Kind::Other;
    /// Marked as a window without frame (as the page's window is: it draws its own title bar).
    bool frameless = false;
    /// The window's place on the screen, its top left corner.
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    /// The window's title ("File to save", ...).
    std::string title;
    /// The X display the window is on and its cookie file (the program's private display).
    std::string display;
    std::string xauthority;
};

/// How many of windows are of kind.
std::size_t countOf(const std::vector<Window>& windows, Window::Kind kind);
/// The first of windows of kind.
std::optional<Window> firstOf(const std::vector<Window>& windows, Window::Kind kind);
/// The windows a line each (kind, title, place and size), for a failure's message.
std::string describe(const std::vector<Window>& windows);

class AppProcess
{
public:
    /// Starts program as the user of home; its log files are the ones whose names begin with
    /// logPrefix followed by "_". environment adds to the user's; a null value removes the variable.
    AppProcess(const QString& program, const std::string& logPrefix, const UserHome& home, const QStringList& arguments,
               const std::map<QString, QString>& environment = {});
    /// Kills the program when it still runs.
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    bool started() const { return m_started; }
    qint64 pid() const { return m_pid; }

    /// Every log file of the user's log folder, oldest first, joined (written in blocks: the
    /// lines of a running program come through its console, see waitForOutput).
    std::string log() const;
    /// Waits until the standard output and error hold fragment (with "--verbose" every log
    /// line); false when the program ended or timeout passed first.
    bool waitForOutput(const std::string& fragment, std::chrono::milliseconds timeout = START_TIMEOUT);
    bool waitForOutput(const std::function<bool(const std::string&)>& condition,
                       std::chrono::milliseconds timeout = START_TIMEOUT);
    /// Waits for the end; the exit code when it exited, nullopt when it is still running after
    /// timeout or was ended by a signal (see crashSignal).
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = START_TIMEOUT);
    /// The signal that ended the program, 0 when none did.
    int crashSignal() const;
    /// What it wrote on its standard output and error so far.
    std::string output();

    /// The visible top-level windows of the program.
    std::vector<Window> visibleWindows() const;
    /// Waits until the visible windows satisfy condition; its last view of them.
    std::optional<std::vector<Window>> waitForWindows(const std::function<bool(const std::vector<Window>&)>& condition,
                                                      std::chrono::milliseconds timeout = START_TIMEOUT);

    void kill();

    /// The program's own X display.
    const zv::test::PrivateDisplay& display() const { return m_display; }

private:
    UserHome const& m_home;
    std::string m_logPrefix;
    zv::test::PrivateDisplay m_display;
    QProcess m_process;
    qint64 m_pid = 0;
    bool m_started = false;
    std::string m_output;
};

/// environment with foundation's OpenSSL exit probe preloaded (testsupport's openSslExitProbe):
/// the program's output then says when OpenSSL's exit handler freed its state at the end.
std::map<QString, QString> withOpenSslExitProbe(std::map<QString, QString> environment = {});

/// Gives the window the input focus and presses key there ("Return", "Escape", ...).
bool pressKey(const Window& window, const std::string& key);

/// Presses key in the window until the program no longer shows it (or has ended); false when it
/// still shows it after timeout. A key pressed while a loaded program has not yet taken the focus
/// it gives its new window (another of its windows may take it back) is lost: the press is
/// repeated until the window has gone.
bool pressKeyUntilGone(const AppProcess& process, const Window& window, const std::string& key,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60));

/// A click of the left button at (x, y) of the window, in its own pixels.
bool clickAt(const Window& window, int x, int y);

/// Gives the window the input focus and types text there, one key after another.
bool typeText(const Window& window, const std::string& text);

/// The window's picture as the X server holds it (ImageMagick's import); null when it failed.
QImage grabWindow(const Window& window);
/// Grabs the window until two grabs in a row are the same picture (its repaints are over).
QImage grabSettledWindow(const Window& window, std::chrono::milliseconds timeout = START_TIMEOUT);

/// Runs a program to its end (xdotool, xprop) on the X display of window; its standard output,
/// nullopt when it failed.
std::optional<std::string> runTool(const Window& window, const QString& program, const QStringList& arguments);

} // namespace zv::app::test
