#pragma once

// Crashing children for the crash handler's tests: each child logs into its own file,
// installs the handler on a crash folder and then crashes in the way a case asks for.

#include <crashguard/CrashHandler.h>

#include <logging/Logger.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zv::test {

/// A crash folder and a log file in a fresh temporary folder.
struct CrashScene
{
    TemporaryDir root;
    std::filesystem::path crashDir = root / "crashes";
    std::filesystem::path logFile = root / "child.log";

    CrashScene() { std::filesystem::create_directories(crashDir); }

    /// Runs body in a child that logs to logFile; body installs what it needs and crashes.
    ChildOutcome run(const std::function<void()>& body) const
    {
        const auto log = logFile;
        return runInChildProcess([&body, log] {
            zv::logger::writeToFile(boost::filesystem::path(log.string()));
            body();
            return 0;
        });
    }

    /// Runs crash in a child under a handler on crashDir.
    ChildOutcome crashUnderHandler(const std::function<void()>& crash) const
    {
        const auto dir = crashDir;
        return run([&crash, dir] {
            zv::CrashHandler handler(boost::filesystem::path(dir.string()));
            crash();
        });
    }

    std::vector<std::filesystem::path> dumps() const;
    std::vector<std::string> logLines() const;
};

/// A dump's text and the two log lines of the crash that wrote it.
struct CrashRecord
{
    std::filesystem::path dump;
    std::string text;
    std::string caughtLine;
    std::string checkLine;
};

/// Checks that the scene holds exactly one dump, named by a lower-case GUID and ".dmp",
/// and exactly the two critical lines, "caught" before "check", naming that dump.
CrashRecord expectOneDumpAndTwoLogLines(const CrashScene& scene);

/// The value of "name: value" in a dump, empty when there is no such line.
std::string dumpField(const std::string& text, const std::string& name);

/// How often pattern matches in text.
long countMatches(const std::string& text, const std::string& pattern);

/// The thread number ("[%t]") of a log line.
std::string logThread(const std::string& line);

// Crashes that no compiler or sanitizer turns into something else.
[[noreturn]] void writeToReadOnlyPage(char* page);
[[noreturn]] void readBeyondEndOfMappedFile(const char* mapping);
[[noreturn]] void executeIllegalInstruction();
[[noreturn]] void divideByZero();
[[noreturn]] void overflowStack();
[[noreturn]] void throwThroughNoexcept();

} // namespace zv::test
