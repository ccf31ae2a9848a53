/*
 * Supplies both halves of a crash test: functions that make the child fail in one particular way,
 * and functions that let the parent read back the dump and the log. expectOneDumpAndTwoLogLines
 * joins the reading side: it lists the folder, loads the dump and matches the log lines against
 * that dump's path. The crash functions end in a throw where the fault might not happen, since a
 * [[noreturn]] function must not return.
 */
#include "CrashTestSupport.h"

#include <fstream>
#include <regex>
#include <stdexcept>

namespace zv::test {

std::vector<std::filesystem::path> CrashScene::dumps() const
{
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(crashDir))
        found.push_back(entry.path());
    return found;
}

std::vector<std::string> CrashScene::logLines() const
{
    const std::string text = readFile(logFile);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Splits at "\r\n" and adds no empty line after the last one: "a\r\nb\r\n" gives "a" and "b".
    // A last line without its ending is kept, and an empty file gives no lines.
    while (start < text.size()) {
        const auto end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 2;
    }
    return lines;
}

CrashRecord expectOneDumpAndTwoLogLines(const CrashScene& scene)
{
    CrashRecord record;
    const auto dumps = scene.dumps();
    EXPECT_EQ(dumps.size(), 1u);
    // The ASSERT macros need a void function, so failures here are recorded with EXPECT and the
    // record is returned as far as it was filled. Callers that go on must expect empty fields.
    if (dumps.size() != 1)
        return record;
    record.dump = dumps.front();
    record.text = readFile(record.dump);
    static const std::regex name("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.dmp");
    EXPECT_TRUE(std::regex_match(record.dump.filename().string(), name)) << record.dump;

    static const std::regex caught(
        R"(\[.*\] \[CrashHandler\] \[critical\]\t\[\d+\]\tCrashHandlerImplLinux:\d+ Exception caught\. Writing minidump file)");
    // The path becomes part of a pattern, so each special character in it gets a backslash:
    // "a.dmp" turns into "a\.dmp" and the dot matches only a dot.
    const std::regex check(
        R"(\[.*\] \[CrashHandler\] \[critical\]\t\[\d+\]\tCrashHandlerImplLinux:\d+ Check minidump file at: )"
        + std::regex_replace(record.dump.string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"));
    std::vector<std::string> fromHandler;
    for (const auto& line : scene.logLines()) {
        if (line.find("[CrashHandler]") != std::string::npos)
            fromHandler.push_back(line);
    }
    EXPECT_EQ(fromHandler.size(), 2u);
    if (fromHandler.size() != 2)
        return record;
    record.caughtLine = fromHandler[0];
    record.checkLine = fromHandler[1];
    EXPECT_TRUE(std::regex_match(record.caughtLine, caught)) << record.caughtLine;
    EXPECT_TRUE(std::regex_match(record.checkLine, check)) << record.checkLine;
    return record;
}

std::string dumpField(const std::string& text, const std::string& name)
{
    const std::string head = name + ": ";
    // The name has to start a line, either the first of the text or one after a newline. In "code:
    // 2\naddress: 0x10" the field "address" is found at 7, and its value starts at 7 + 1 + 9 = 17.
    std::size_t pos = text.compare(0, head.size(), head) == 0 ? 0 : text.find('\n' + head);
    if (pos == std::string::npos)
        return {};
    pos += (pos == 0 ? 0 : 1) + head.size();
    return text.substr(pos, text.find('\n', pos) - pos);
}

long countMatches(const std::string& text, const std::string& pattern)
{
    const std::regex expression(pattern);
    // Matches do not overlap. A pattern that starts with a newline must not also end with one, or
    // it would skip every second of several adjacent lines.
    return std::distance(std::sregex_iterator(text.begin(), text.end(), expression), std::sregex_iterator());
}

std::string logThread(const std::string& line)
{
    static const std::regex thread(R"(\t\[(\d+)\]\t)");
    std::smatch match;
    return std::regex_search(line, match, thread) ? match[1].str() : std::string();
}

// The crashes below must reach the hardware, not a sanitizer's report.
#define ZV_CRASH_FUNCTION __attribute__((noinline, no_sanitize("address", "undefined")))

ZV_CRASH_FUNCTION void writeToReadOnlyPage(char* page)
{
    *static_cast<volatile char*>(page + 16) = 1;
    throw std::logic_error("the write did not fault");
}

ZV_CRASH_FUNCTION void readBeyondEndOfMappedFile(const char* mapping)
{
    const volatile char value = *static_cast<const volatile char*>(mapping);
    (void)value;
    throw std::logic_error("the read did not fault");
}

ZV_CRASH_FUNCTION void executeIllegalInstruction()
{
    __builtin_trap();
}

ZV_CRASH_FUNCTION void divideByZero()
{
    // 1 / x compiles to a comparison; any other dividend needs the division instruction.
    volatile int dividend = 7;
    // Being volatile, the divisor is unknown to the compiler, which therefore has to emit a real
    // division.
    volatile int zero = 0;
    volatile int quotient = dividend / zero;
    (void)quotient;
    throw std::logic_error("the division did not fault");
}

namespace {

volatile int g_keepRecursing = 1;

ZV_CRASH_FUNCTION int recurse(int depth)
{
    // Makes each level use at least 1024 bytes of stack. Reading the frame after the recursive
    // call keeps the call from being turned into a loop, which would never overflow.
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (g_keepRecursing)
        return recurse(depth + 1) + frame[0];
    return frame[0];
}

[[gnu::noinline]] void throwLogicError()
{
    throw std::logic_error("escapes a noexcept function");
}

} // namespace

ZV_CRASH_FUNCTION void overflowStack()
{
    recurse(0);
    throw std::logic_error("the recursion ended");
}

void throwThroughNoexcept()
{
    // The exception meets the noexcept boundary of the lambda, and the runtime calls
    // std::terminate there.
    [&]() noexcept { throwLogicError(); }();
    throw std::logic_error("terminate returned");
}

} // namespace zv::test
