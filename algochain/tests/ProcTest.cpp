/*
 * Runs small steps through the public apply of Proc, which hands the work to their private
 * applyImpl, and checks which exceptions come out and what the log holds afterwards. A
 * CudaException leaves apply as a ProcessingFatalError with one error line, while the other
 * exceptions tried pass through unlogged. The later tests call logAndThrow directly and copy a
 * ProcessingFatalError through its base class. Each LogCapture is created before the call whose
 * lines it has to catch.
 */
#include <algochain/LogAndThrow.h>
#include <algochain/ProcessingFatalError.h>
#include <algochain/proc/Proc.h>
#include <algochain/proc/cuda/CudaException.h>

#include <cuda/VectorTypes.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace zv::test {
namespace {

using algochain::ProcessingFatalError;

/// Lines written on the "Algochain" logger.
std::vector<LogCapture::Line> algochainLines(const LogCapture& log)
{
    return log.matching("[Algochain");
}

/// A step that throws what it is told to, after writing its input to its output.
class ThrowingStep : public Proc<int, int, std::function<void()>>
{
private:
    void applyImpl(int* out, const int* in, const std::function<void()>& fail) const override
    {
        *out = *in;
        fail();
    }
};

TEST(Proc, GpuFailureBecomesFatalErrorAfterOneErrorLine)
{
    LogCapture log;
    ThrowingStep step;
    int out = 0;
    const int in = 5;
    try {
        step.apply(&out, &in, [] { throw CudaException("Processing Error", "Sorry", "device lost"); });
        // Without this an apply that returned normally would skip the handler and its checks
        // unnoticed.
        ADD_FAILURE() << "no exception";
    } catch (const ProcessingFatalError& e) {
        // Built from the same three parts as the thrown one, so the test does not depend on how
        // what() joins them.
        const std::string text = CudaException("Processing Error", "Sorry", "device lost").what();
        EXPECT_EQ(std::string(e.what()), text);
        const auto lines = algochainLines(log);
        // ASSERT leaves the test here, so lines[0] is not read from an empty vector.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, spdlog::level::err);
        // The 18 is a line number in the source of Proc, so edits there that move the reporting
        // line must be followed here.
        EXPECT_TRUE(lines[0].text.ends_with("\tProc:18 " + text + "\r\n")) << lines[0].text;
    }
    EXPECT_EQ(out, 5) << "the output keeps what the step left in it";
}

TEST(Proc, OtherExceptionsPassUnchangedAndUnlogged)
{
    ThrowingStep step;
    int out = 0;
    const int in = 1;
    LogCapture log;
    EXPECT_THROW(step.apply(&out, &in, [] { throw LogicError("bad size"); }), LogicError);
    EXPECT_THROW(step.apply(&out, &in, [] { throw RuntimeError("unsupported"); }), RuntimeError);
    // A failure already turned fatal by an inner step must not be logged again by the outer one.
    EXPECT_THROW(step.apply(&out, &in, [] { throw ProcessingFatalError("inner"); }), ProcessingFatalError);
    EXPECT_THROW(step.apply(&out, &in, [] { throw std::runtime_error("plain"); }), std::runtime_error);
    EXPECT_TRUE(log.lines().empty());
}

TEST(Proc, StepWithoutParametersTakesOutputAndInputOnly)
{
    class Magnitude : public Proc<int, float2>
    {
        void applyImpl(int* out, const float2* in) const override
        {
            *out = static_cast<int>(in->x * in->x + in->y * in->y);
        }
    };
    using Apply = void (Proc<int, float2>::*)(int*, const float2*) const;
    // Taking the address without a cast also requires that apply is neither overloaded nor a
    // template.
    static_assert(std::is_same_v<decltype(&Proc<int, float2>::apply), Apply>);
    const Magnitude step;
    const float2 in{3, 4};
    int out = 0;
    step.apply(&out, &in);
    // 3 * 3 + 4 * 4 = 25; no root is taken.
    EXPECT_EQ(out, 25);
}

TEST(LogAndThrow, LogsTheLocatedTextAndThrowsTheMessage)
{
    LogCapture log;
    try {
        // The first text goes to the log, the second into the exception, and 4 is the level, which
        // equals spdlog's err; the next test passes 3 for warn.
        algochain::logAndThrow<RuntimeError>("Step:56 not implemented on GPU", "not implemented on GPU", 4);
        ADD_FAILURE() << "no exception";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()), "not implemented on GPU");
    }
    const auto lines = algochainLines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::err);
    EXPECT_TRUE(lines[0].text.ends_with("\tStep:56 not implemented on GPU\r\n"));
}

TEST(LogAndThrow, LevelIsTheCallersAndLocatedFormNamesThisFile)
{
    LogCapture log;
    EXPECT_THROW(algochain::logAndThrow<LogicError>("Step:3 careful", "careful", 3), LogicError);
    EXPECT_TRUE(log.contains("\tStep:3 careful\r\n", spdlog::level::warn));
    // Must stay directly above the call, because ZV_HERE records the line on which it is expanded.
    const int line = __LINE__ + 1;
    EXPECT_THROW(algochain::logAndThrow<LogicError>(ZV_HERE, "located"), LogicError);
    EXPECT_TRUE(log.contains("\tProcTest:" + std::to_string(line) + " located\r\n", spdlog::level::err));
}

TEST(ProcessingFatalError, CrossesThreadsAsItself)
{
    const ProcessingFatalError original("lost");
    // The caller owns the clone. It is held as the base class on purpose: raise() has to throw the
    // derived type, where throwing *clone would slice it to Exception.
    std::unique_ptr<Exception> clone(original.clone());
    EXPECT_NE(dynamic_cast<ProcessingFatalError*>(clone.get()), nullptr);
    EXPECT_EQ(std::string(clone->what()), "lost");
    EXPECT_THROW(clone->raise(), ProcessingFatalError);
}

} // namespace
} // namespace zv::test
