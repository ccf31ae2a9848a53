/*
 * Starts a program under four combinations of arguments and missing displays, and checks its exit
 * code, its output and that no dump is left. The table holds the expectations; AppProcess would
 * supply a working display, so the loop overrides it.
 */
#include <appentry/testing/StartWithoutDisplay.h>

#include <appentry/testing/AppProcess.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace zv::app::test {

namespace fs = std::filesystem;

void expectStartWithoutADisplay(const QString& program, const std::string& application, const QStringList& start,
                                const std::function<void(const std::string& output)>& usage)
{
    // A display number nothing serves: its socket is absent.
    const QString nowhere = QStringLiteral(":7999");
    // A server listening here would turn the refused starts into real ones, so the check stops
    // before any program runs.
    ASSERT_FALSE(fs::exists("/tmp/.X11-unix/X7999"));
    const struct
    {
        const char* name;
        QStringList arguments;
        QString display; // null: no DISPLAY at all
        int exit;
        std::string told; // the whole output when the start is refused
    } cases[] = {
        {"the usage, no display", {"--help"}, QString(), 0, ""},
        {"the usage, a display nothing serves", {"--help"}, nowhere, 0, ""},
        {"a start, no display", start, QString(), 1,
         application
             + " cannot start: no display is set (DISPLAY is empty); start it in a graphical session, or ask for its "
               "usage with --help.\n"},
        {"a start, a display nothing serves", start, nowhere, 1,
         application + " cannot start: the display \":7999\" cannot be opened.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the process, so the home outlives it; a new one per case keeps earlier
        // files out.
        const UserHome home;
        AppProcess process(program, application, home, c.arguments,
                           {{"DISPLAY", c.display}, {"WAYLAND_DISPLAY", QString()}});
        ASSERT_TRUE(process.started());
        // A crash or a timeout gives no exit code, which differs from both expected values.
        EXPECT_EQ(process.waitForExit(), c.exit) << process.output();
        EXPECT_EQ(process.crashSignal(), 0);
        const std::string output = process.output();
        if (c.exit == 0) {
            EXPECT_EQ(output.rfind("Usage: ", 0), 0u) << output;
            usage(output);
        } else {
            // Compares the whole output, so even one extra warning fails the case.
            EXPECT_EQ(output, c.told);
        }
        // No crash: no dump, whatever folder there is.
        EXPECT_TRUE(!fs::exists(home.crashFolder()) || fs::is_empty(home.crashFolder()));
    }
}

} // namespace zv::app::test
