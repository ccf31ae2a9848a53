/*
 * Runs a program under test as a child process with a home folder and an X display of its own,
 * then watches and drives it from outside. The home supplies the environment, the process adds its
 * display and the caller's changes, and the waits poll the collected output, the exit state or the
 * windows shown. Windows are snapshots that carry the display's name and authority, so the free
 * functions can press keys, click and take pictures without the process object. They reach the X
 * server through command-line tools started by one helper.
 */
#include <appentry/testing/AppProcess.h>

#include <testsupport/ChildProcess.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace zv::app::test {

namespace fs = std::filesystem;

// The data folder is not among those made here, so a program that needs it has to create it with
// its parents.
UserHome::UserHome()
{
    for (const char* sub : {"config", "cache", "state", "runtime"})
        fs::create_directories(root() / sub);
    // The XDG rules want the runtime folder open to its owner alone. Replacing sets exactly these
    // rights; adding them would keep what the umask left to others.
    fs::permissions(root() / "runtime", fs::perms::owner_all, fs::perm_options::replace);
}

// Must stay in step with XDG_DATA_HOME in environment(), whose value is the parent of this folder.
fs::path UserHome::dataFolder() const
{
    return root() / "a" / "b" / "data" / "Quorbel";
}

fs::path UserHome::sampleDataFolder() const
{
    return root() / "Documents" / "Quorbel" / "SampleData";
}

// This is where QSettings' native format keeps an application's file once XDG_CONFIG_HOME points
// at the config folder, as environment() sets it.
fs::path UserHome::settingsFile(const std::string& application) const
{
    return root() / "config" / "Quorbel" / (application + ".conf");
}

QProcessEnvironment UserHome::environment() const
{
    // Starting from the tests' own environment keeps PATH and the like; the entries below then
    // replace whatever would lead to the real user's folders.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const auto set = [&environment](const char* name, const fs::path& path) {
        environment.insert(QString::fromLatin1(name), QString::fromStdString(path.string()));
    };
    set("HOME", root());
    set("XDG_CONFIG_HOME", root() / "config");
    set("XDG_DATA_HOME", root() / "a" / "b" / "data");
    set("XDG_CACHE_HOME", root() / "cache");
    set("XDG_STATE_HOME", root() / "state");
    set("XDG_RUNTIME_DIR", root() / "runtime");
    // Values set in the session that runs the tests would otherwise be inherited by the program.
    environment.remove(QStringLiteral("ZV_PUBLIC_DIR"));
    environment.remove(QStringLiteral("ZV_TCP_LINK_TOKEN"));
    // Keeps Qt on X11 even in a Wayland session, as the tools that look for the windows speak X11.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORMTHEME"), QString());
    // A fixed font resolution keeps text, and layouts that depend on it, from varying with what
    // the display reports.
    environment.insert(QStringLiteral("QT_FONT_DPI"), QStringLiteral("96"));
    // Waiting OpenMP threads sleep instead of spinning, which leaves the processor to other work.
    environment.insert(QStringLiteral("OMP_WAIT_POLICY"), QStringLiteral("passive"));
    environment.insert(QStringLiteral("LP_NUM_THREADS"), QStringLiteral("2"));
    environment.insert(QStringLiteral("ZV_CAMERA_NETWORK_DISCOVERY"), QStringLiteral("0"));
    environment.insert(QStringLiteral("ZV_FFTW_PLANNER"), QStringLiteral("estimate"));
    environment.insert(QStringLiteral("ZV_FFTW_WISDOM"), QStringLiteral("off"));
    // A GPU too small for the advanced reconstruction: the start-up warns about it.
    environment.insert(QStringLiteral("ZV_GPU_DEVICES"), QStringLiteral("name=Host GPU,cc=8.6,sm=16,mem=2GiB"));
    return environment;
}

// The environment is built in layers, later ones winning: the home's, then this process's display,
// then the caller's entries. The caller can therefore override even DISPLAY.
AppProcess::AppProcess(const QString& program, const std::string& logPrefix, const UserHome& home,
                       const QStringList& arguments, const std::map<QString, QString>& environment)
    : m_home(home), m_logPrefix(logPrefix + "_")
{
    QProcessEnvironment processEnvironment = home.environment();
    processEnvironment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(m_display.name()));
    processEnvironment.insert(QStringLiteral("XAUTHORITY"), QString::fromStdString(m_display.xauthority()));
    // A null value removes the variable, while an empty one that is not null sets it to nothing.
    // For example, DISPLAY with QString() starts the program without the variable, and DISPLAY
    // with ":5" points it at another display.
    for (const auto& [name, value] : environment) {
        if (value.isNull())
            processEnvironment.remove(name);
        else
            processEnvironment.insert(name, value);
    }
    m_process.setProcessEnvironment(processEnvironment);
    // Standard output and standard error arrive as one stream, so output() holds both.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setWorkingDirectory(QString::fromStdString(home.root().string()));
    m_process.start(program, arguments);
    // A failed start does not throw; it is only kept in m_started, which the caller has to check.
    m_started = m_process.waitForStarted(30000);
    // QProcess reports 0 once the process has ended, so the id is kept for later window searches.
    m_pid = m_process.processId();
}

// The destructor's body runs before the members are destroyed, so the program is stopped while its
// display still exists.
AppProcess::~AppProcess()
{
    kill();
}

// Joins the files whose names begin with the prefix. The underscore added in the constructor keeps
// "Viewer" from also taking "ViewerPro_1.log".
std::string AppProcess::log() const
{
    std::vector<fs::path> files;
    std::error_code error;
    // With the error code, a log folder that does not exist yet gives an empty text instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(m_home.logFolder(), error))
        if (entry.path().filename().string().rfind(m_logPrefix, 0) == 0)
            files.push_back(entry.path());
    // Directory iteration has no fixed order; sorting by path makes the joined text repeatable.
    std::sort(files.begin(), files.end());
    std::string text;
    for (const fs::path& file : files)
        text += zv::test::readFile(file);
    return text;
}

bool AppProcess::waitForOutput(const std::string& fragment, std::chrono::milliseconds timeout)
{
    return waitForOutput([&fragment](const std::string& text) { return text.find(fragment) != std::string::npos; },
                         timeout);
}

// The condition sees the whole output since the start, not just the newest part, so a fragment
// split over two reads is still found.
bool AppProcess::waitForOutput(const std::function<bool(const std::string&)>& condition,
                               std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    for (;;) {
        if (condition(output()))
            return true;
        // Text may have arrived between the check above and the end of the process, so the
        // condition gets one last look.
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired())
            return condition(output());
        // Wakes as soon as new output arrives. The lower bound of 1 ms keeps a negative value,
        // which QProcess takes as no time limit, from being passed.
        m_process.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
}

// Empty both when the time runs out and when the program crashed; crashSignal() tells the two
// apart, as it is 0 while the program still runs.
std::optional<int> AppProcess::waitForExit(std::chrono::milliseconds timeout)
{
    if (m_process.state() != QProcess::NotRunning
        && !m_process.waitForFinished(static_cast<int>(std::chrono::milliseconds(timeout).count())))
        return std::nullopt;
    // Collects what the program printed last, so that it is part of the output from here on.
    output();
    if (m_process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return m_process.exitCode();
}

int AppProcess::crashSignal() const
{
    if (m_process.state() != QProcess::NotRunning || m_process.exitStatus() != QProcess::CrashExit)
        return 0;
    // QProcess gives the signal as the exit code of a crashed process.
    return m_process.exitCode();
}

// Reading empties QProcess's buffer, so the text is appended to m_output and calls can be repeated
// without losing any.
std::string AppProcess::output()
{
    m_output += m_process.readAll().toStdString();
    return m_output;
}

// Asks the X server anew on every call. The list is empty when the search itself fails, and a
// window whose geometry cannot be asked for is left out.
std::vector<Window> AppProcess::visibleWindows() const
{
    std::vector<Window> windows;
    Window onDisplay;
    onDisplay.display = m_display.name();
    onDisplay.xauthority = m_display.xauthority();
    const std::optional<std::string> ids =
        runTool(onDisplay, QStringLiteral("xdotool"),
                {"search", "--onlyvisible", "--pid", QString::number(m_pid), "--name", ""});
    if (!ids)
        return windows;
    for (const QString& id : QString::fromStdString(*ids).split('\n', Qt::SkipEmptyParts)) {
        const std::optional<std::string> geometry =
            runTool(onDisplay, QStringLiteral("xdotool"), {"getwindowgeometry", "--shell", id});
        if (!geometry)
            continue;
        Window window = onDisplay;
        window.id = id.toStdString();
        window.title =
            QString::fromStdString(runTool(onDisplay, QStringLiteral("xdotool"), {"getwindowname", id}).value_or(""))
                .trimmed()
                .toStdString();
        const std::optional<std::string> type =
            runTool(onDisplay, QStringLiteral("xprop"), {"-id", id, "_NET_WM_WINDOW_TYPE"});
        // The first type is the one meant; the others are fallbacks for older window managers. A
        // frameless window is marked first as overriding KDE's decorations, which is no type.
        QString first;
        // xprop prints the types after an equals sign, separated by commas. For "=
        // _KDE_NET_WM_WINDOW_TYPE_OVERRIDE, _NET_WM_WINDOW_TYPE_NORMAL" the first pass sets
        // frameless and the second stops at the normal type.
        for (const QString& named : QString::fromStdString(type.value_or("")).section('=', 1).split(',')) {
            first = named.trimmed();
            if (first != QStringLiteral("_KDE_NET_WM_WINDOW_TYPE_OVERRIDE"))
                break;
            window.frameless = true;
        }
        if (first == QStringLiteral("_NET_WM_WINDOW_TYPE_NORMAL"))
            window.kind = Window::Kind::Normal;
        else if (first == QStringLiteral("_NET_WM_WINDOW_TYPE_SPLASH"))
            window.kind = Window::Kind::Splash;
        else if (first == QStringLiteral("_NET_WM_WINDOW_TYPE_DIALOG"))
            window.kind = Window::Kind::Dialog;
        // The shell format has one NAME=value per line: "X=120" gives 120 after two characters are
        // skipped, "WIDTH=800" gives 800 after six. Other names are ignored.
        for (const QString& line : QString::fromStdString(*geometry).split('\n')) {
            if (line.startsWith(QStringLiteral("X=")))
                window.x = line.mid(2).toInt();
            else if (line.startsWith(QStringLiteral("Y=")))
                window.y = line.mid(2).toInt();
            else if (line.startsWith(QStringLiteral("WIDTH=")))
                window.width = line.mid(6).toInt();
            else if (line.startsWith(QStringLiteral("HEIGHT=")))
                window.height = line.mid(7).toInt();
        }
        windows.push_back(window);
    }
    return windows;
}

// Returns the very list the condition accepted, so the caller need not ask again and meet a
// changed display. The condition is tried at least once, even with a timeout of zero.
std::optional<std::vector<Window>> AppProcess::waitForWindows(
    const std::function<bool(const std::vector<Window>&)>& condition, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    for (;;) {
        const std::vector<Window> windows = visibleWindows();
        if (condition(windows))
            return windows;
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired())
            return std::nullopt;
        // Paces the polling and also lets QProcess notice the program's end, which it does not
        // without an event loop or a wait.
        m_process.waitForFinished(100);
    }
}

// Does nothing once the program has ended, so it may be called before the destructor calls it
// again.
void AppProcess::kill()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(30000);
    }
}

// Works on its own copy of the map; where a name is in both, the probe's value wins.
std::map<QString, QString> withOpenSslExitProbe(std::map<QString, QString> environment)
{
    for (const auto& [name, value] : zv::test::openSslExitProbe())
        environment[QString::fromStdString(name)] = QString::fromStdString(value.value_or(""));
    return environment;
}

std::size_t countOf(const std::vector<Window>& windows, Window::Kind kind)
{
    return static_cast<std::size_t>(
        std::count_if(windows.begin(), windows.end(), [kind](const Window& window) { return window.kind == kind; }));
}

std::string describe(const std::vector<Window>& windows)
{
    // Indexed by the value of Window::Kind, so the order must follow that enumeration.
    static const char* const KINDS[] = {"normal", "splash", "dialog", "other"};
    std::string text = std::to_string(windows.size()) + " window(s) shown\n";
    for (const Window& window : windows) {
        text += std::string(KINDS[static_cast<int>(window.kind)]) + (window.frameless ? ", frameless" : "") + " \""
                + window.title + "\" at " + std::to_string(window.x) + "," + std::to_string(window.y) + ", "
                + std::to_string(window.width) + " x " + std::to_string(window.height) + "\n";
    }
    return text;
}

std::optional<Window> firstOf(const std::vector<Window>& windows, Window::Kind kind)
{
    for (const Window& window : windows)
        if (window.kind == kind)
            return window;
    return std::nullopt;
}

// Keys go to the focused window, hence the focus first, waited for by --sync. True means that the
// tool ran to its end, not that the program acted on the key.
bool pressKey(const Window& window, const std::string& key)
{
    const QString id = QString::fromStdString(window.id);
    return runTool(window, QStringLiteral("xdotool"),
                   {"windowfocus", "--sync", id, "key", "--clearmodifiers", QString::fromStdString(key)})
        .has_value();
}

// The timeout is checked only before a press. With 5 s and a window that stays, the key is pressed
// at 0 s and after about 3 s, and the call gives up after about 6 s. A window that is already gone
// gets no key.
bool pressKeyUntilGone(const AppProcess& process, const Window& window, const std::string& key,
                       std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    const auto shown = [&] {
        const std::vector<Window> windows = process.visibleWindows();
        return std::any_of(windows.begin(), windows.end(), [&](const Window& w) { return w.id == window.id; });
    };
    while (shown()) {
        if (deadline.hasExpired())
            return false;
        pressKey(window, key);
        // The program takes its time to handle the key on a loaded machine: the window is looked
        // at for a while before the key is pressed again.
        QDeadlineTimer patience(std::chrono::seconds(3));
        while (!patience.hasExpired() && shown())
            QThread::msleep(100);
    }
    return true;
}

// The coordinates count from the window's top left corner, not the screen's; the pointer has to
// arrive before button 1 is clicked.
bool clickAt(const Window& window, int x, int y)
{
    return runTool(window, QStringLiteral("xdotool"),
                   {"mousemove", "--sync", "--window", QString::fromStdString(window.id), QString::number(x),
                    QString::number(y), "click", "1"})
        .has_value();
}

bool typeText(const Window& window, const std::string& text)
{
    // A short delay between keys: a loaded program still sees every one in order.
    return runTool(window, QStringLiteral("xdotool"),
                   {"windowfocus", "--sync", QString::fromStdString(window.id), "type", "--delay", "20",
                    QString::fromStdString(text)})
        .has_value();
}

// The picture travels as PNG through the tool's standard output, without a temporary file. A
// failed grab gives a null image.
QImage grabWindow(const Window& window)
{
    const std::optional<std::string> png =
        runTool(window, QStringLiteral("import"), {"-window", QString::fromStdString(window.id), "png:-"});
    if (!png)
        return {};
    return QImage::fromData(QByteArray::fromStdString(*png), "PNG").convertToFormat(QImage::Format_ARGB32);
}

// Settled means that two grabs in a row are equal. When the time runs out the latest grab is
// returned, which may still be changing or be null.
QImage grabSettledWindow(const Window& window, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    QImage last = grabWindow(window);
    while (!deadline.hasExpired()) {
        QImage next = grabWindow(window);
        if (!next.isNull() && next == last)
            return next;
        last = std::move(next);
    }
    return last;
}

// Empty when the tool cannot be started, crashes or takes more than 30 s. The exit code is not
// looked at, and standard error is not part of the answer.
std::optional<std::string> runTool(const Window& window, const QString& program, const QStringList& arguments)
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(window.display));
    environment.insert(QStringLiteral("XAUTHORITY"), QString::fromStdString(window.xauthority));
    tool.setProcessEnvironment(environment);
    tool.start(program, arguments);
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    // xdotool search ends with 1 when it finds nothing: an empty answer.
    return tool.readAllStandardOutput().toStdString();
}

} // namespace zv::app::test
