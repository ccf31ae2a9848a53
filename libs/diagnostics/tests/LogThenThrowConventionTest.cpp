// Every library reports a failure the same way: one error line "<source>:<line> <message>" on its
// own logger, then an exception carrying the message alone. This table drives one real failure
// of each library's helper; it lives with the diagnostics library because that library reaches
// all the others of the base.

#include <diagnostics/Diagnose.h>

#include <cuda/DeviceBuffer.h>
#include <definitions/acquisition/PauseInformation.h>
#include <foundation/FileUtils.h>
#include <framestore/FrameDataType.h>
#include <gpumath/MaxProj.h>
#include <logging/LogAndThrow.h>
#include <logging/LogLine.h>
#include <memory/UnmanagedArray.h>
#include <memory/UnmanagedConstArray.h>
#include <properties/VersionedGroupProperty.h>
#include <propstore/KeyValueStoreFactory.h>
#include <zvmath/LagrangePolynomial.h>
#include <zvtools/CancellationToken.h>
#include <zvtools/Exception.h>
#include <zvtools/xmlconfig/XmlConfig.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace zv {
namespace {

// One row of the table. Logged and thrown texts are separate fields because the cuda lines word
// the two differently; elsewhere they are equal.
struct Failure
{
    std::string library;
    std::function<void()> action;
    std::string logger;
    std::string source; // the source-name head of the logged line
    std::string logged; // the logged message after "<source>:<line> "
    std::string thrown; // what() of the exception
    // A predicate instead of a type, because one table has to hold checks for unrelated exception
    // classes.
    std::function<bool(const std::exception&)> isExpectedType;
};

// typeid on a reference gives the dynamic type, so a derived class is refused where a catch clause
// would accept it. A helper that throws a more special type than its row names therefore fails.
template <class E>
std::function<bool(const std::exception&)> exactly()
{
    return [](const std::exception& e) { return typeid(e) == typeid(E); };
}

// The cuda library's own exception is private to it: callers catch it as std::runtime_error.
std::function<bool(const std::exception&)> runtimeErrorFamily()
{
    // Casting a pointer yields null for a foreign type instead of throwing, so this accepts
    // std::runtime_error and everything derived from it.
    return [](const std::exception& e) { return dynamic_cast<const std::runtime_error*>(&e) != nullptr; };
}

// Only builds the table; the actions run later, in the test's loop. Whatever they use must
// therefore be copied into the lambda, as the paths are, or outlive this function.
std::vector<Failure> failures(const test::TemporaryDir& dir)
{
    const std::string missing = (dir.path() / "missing.bin").string();
    // The folder "no" is never created, so opening the output file must fail.
    const std::string noFolder = (dir.path() / "no" / "config.xml").string();
    // Static because the gpumath action reads both vectors after this function has returned; it
    // can also name them without capturing them.
    static std::vector<float> volume(2 * 3 * 4);
    static std::vector<float> plane(3 * 5);
    return {
        {"foundation", [missing] { readFile(missing); }, "Foundation", "FileUtils", "File does not exist: " + missing,
         "File does not exist: " + missing, exactly<std::runtime_error>()},
        {"properties", [] { VersionedGroupProperty(0, {}, "group", "Group"); }, "Properties", "VersionedGroupProperty",
         "Version 0 is reserved for unversioned group properties",
         "Version 0 is reserved for unversioned group properties", exactly<std::logic_error>()},
        {"zvtools",
         [] {
             // Cancelled before the check, since throwIfCancelled is expected to throw only for a
             // cancelled token.
             CancellationToken token;
             token.cancel();
             token.throwIfCancelled("Task has been cancelled");
         },
         "Tools", "CancellationToken", "Task has been cancelled", "Task has been cancelled",
         exactly<TaskCancelledException>()},
        // A standard exception, outside the tools family, through the tools library's helper.
        {"zvtools (standard exception)",
         [noFolder] {
             XmlConfig config;
             config.setBaseNode("root");
             config.write(noFolder);
         },
         "Tools", "XmlConfig", "XmlConfig::write: could not open output file \"" + noFolder + "\".",
         "XmlConfig::write: could not open output file \"" + noFolder + "\".", exactly<std::runtime_error>()},
        {"propstore", [] { createKeyValueStore(static_cast<KeyValueStoreType>(7), VersionNumber(1, 0, 0, 0)); },
         "Properties", "KeyValueStoreFactory", "Invalid type 7", "Invalid type 7", exactly<LogicError>()},
        {"zvmath", [] { LagrangePolynomial::interpolate({}, {}); }, "Math", "LagrangePolynomial",
         "No interpolation nodes provided", "No interpolation nodes provided", exactly<RuntimeError>()},
        {"definitions", [] { acquisition::PauseInformation(); }, "Definitions", "PauseInformation",
         "Cannot generate default instance. This is here for compilation purposes.",
         "Cannot generate default instance. This is here for compilation purposes.", exactly<LogicError>()},
        {"framestore", [] { StringToFrameDataType(static_cast<FrameDataType>(12345)); }, "FrameStore", "FrameDataType",
         "Unmapped frame data type 12345", "Unmapped frame data type 12345", exactly<LogicError>()},
        {"diagnostics", [] { diagnostics::Diagnostics{boost::filesystem::path()}; }, "Diagnostics", "Diagnose",
         "Cannot start diagnostics: the file path is empty", "Cannot start diagnostics: the file path is empty",
         exactly<RuntimeError>()},
        {"cuda", [] { cuda::allocateBuffer(0); }, "Cuda", "CudaErrors", "Cuda error in DeviceBuffer.cpp@",
         "Processing error: Cannot allocate empty buffer", runtimeErrorFamily()},
        {"gpumath",
         [] {
             const memory::UnmanagedConstArray<float, 3, 1> input({2, 3, 4}, volume.data());
             // The sizes 3 and 3 agree, while 5 meets the input's 4, which gives the "4 != 5" of
             // the expected text. The 15 elements of plane match the view, so the mismatch lies
             // only between the two arrays.
             memory::UnmanagedArray<float, 2, 1> output({3, 5}, plane.data());
             math::computeMaxProj<1>(input, output);
         },
         "Cuda", "CudaErrors", "Cuda error in MaxProj.cpp@", "Processing error: 4 != 5", runtimeErrorFamily()},
    };
}

TEST(LogThenThrowConventionTest, EachLibraryLogsTheLocatedMessageThenThrowsTheMessageAlone)
{
    const test::TemporaryDir dir;
    // The returned vector lives until the loop ends, so the reference to its element stays valid.
    for (const Failure& failure : failures(dir)) {
        SCOPED_TRACE(failure.library);
        // A new capture for each row, so the count of lines below covers this failure alone.
        test::LogCapture log;
        try {
            failure.action();
            ADD_FAILURE() << "no exception";
            // Without an exception there is nothing further to compare for this row; the others
            // are still tried.
            continue;
        } catch (const std::exception& e) {
            // Compares the whole text: a source or line number in front of the message would fail
            // here, since those belong in the log only.
            EXPECT_EQ(std::string(e.what()), failure.thrown);
            EXPECT_TRUE(failure.isExpectedType(e)) << typeid(e).name();
        }
        logger::flush();
        const auto lines = log.lines();
        // Exactly one line: none means the failure was thrown without logging, two that it was
        // logged at more than one level of the call. Being fatal, it also guards lines[0] and ends
        // the test for the rows that follow.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, spdlog::level::err);
        const auto line = logger::parseDefaultPattern(lines[0].text);
        // Fatal because the checks below dereference the parsed line.
        ASSERT_TRUE(line.has_value()) << lines[0].text;
        EXPECT_EQ(line->library, failure.logger);
        EXPECT_EQ(line->file, failure.source);
        // The number itself moves with every edit of the library's source, so only its presence is
        // checked.
        EXPECT_GT(line->line, 0u);
        // The cuda lines end with the caller's line number, which the table does not pin.
        if (failure.logger == "Cuda")
            EXPECT_EQ(line->msg.rfind(failure.logged, 0), 0u) << line->msg;
        else
            EXPECT_EQ(line->msg, failure.logged);
    }
}

// The blank is written even for an empty message, so "A:1 " ends in one and the head of a line
// always has the same shape.
TEST(LogThenThrowConventionTest, LocatedTextIsSourceColonLineBlankMessage)
{
    EXPECT_EQ(logger::located("FileUtils", 64, "Cannot read"), "FileUtils:64 Cannot read");
    EXPECT_EQ(logger::located("A", 1, ""), "A:1 ");
}

// The shared step throws whatever standard exception it is given, after logging, at any level.
TEST(LogThenThrowConventionTest, CoreLogsAtTheGivenLevelAndThrowsAnyStandardException)
{
    // One capture serves both calls, which differ in level and text so that each line can be told
    // from the other.
    test::LogCapture log;
    // The located text goes to the log and the bare "gone" into the exception; the caller passes
    // both. std::out_of_range comes from the standard library, so the helper does not depend on
    // the tools family of exceptions.
    EXPECT_THROW(logger::logAndThrow<std::out_of_range>("Convention", "Here:3 gone", "gone", spdlog::level::warn),
                 std::out_of_range);
    EXPECT_THROW(logger::logAndThrow<InvalidArgument>("Convention", "Here:4 bad", "bad", spdlog::level::critical),
                 InvalidArgument);
    logger::flush();
    // Level and text are looked up together, so a line logged at a fixed error level would not be
    // found.
    EXPECT_TRUE(log.contains("Here:3 gone", spdlog::level::warn));
    EXPECT_TRUE(log.contains("Here:4 bad", spdlog::level::critical));
}

} // namespace
} // namespace zv
