/*
 * Feeds failing and successful results to the error checks for CUDA, cuFFT, the driver, NPP,
 * standard exceptions and Thrust, and compares what they log and throw. A table of cases holds,
 * for each check, the calls to make and the texts to expect, so the parameterized tests run the
 * same assertions over all of them. LogCapture collects the log lines; each capture must be alive
 * before the check is called. The remaining tests cover exceptions without text, the checkThrust
 * wrapper and copying of CudaException.
 */
#include <algochain/proc/cuda/CudaErrorCheck.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::test {
namespace {

const std::string MESSAGE = "Sorry, the image processing toolchain unexpectedly crashed and Sarnik must close.\n"
                            "Acquired data will be recovered.";
// Differs from MESSAGE in lacking the sentence about recovered data.
const std::string NPP_MESSAGE = "Sorry, the image processing toolchain unexpectedly crashed and Sarnik must close.";
// Follows the details in the exception text but not in the log entry, so the tests append it for
// the exception alone.
const std::string HINT =
    "\n Please make sure you use the latest NVIDIA GPU drivers from \"https://www.nvidia.com/Download/index.aspx\".";

// A caller's compile-time path as a Windows build writes it, and one of this platform.
const char* const WINDOWS_FILE = "C:\\work\\algochain\\src\\proc\\Step.cu";
// Both paths end in the same file name; a report keeps just the last separator and that name,
// "\Step.cu" or "/Step.cu".
const char* const POSIX_FILE = "/work/algochain/src/proc/Step.cu";

// One check function with its inputs and expected texts. The calls are wrapped in std::function
// because the checks differ in argument types and results.
struct CheckCase
{
    // Becomes the suffix of the test name, so it must be unique and made of characters GoogleTest
    // accepts there.
    std::string name;
    /// Calls the check with a failing input at line 12 of file.
    std::function<void(const char* file, bool abort)> fail;
    /// Calls the check with code 0 and says whether it returned that code; empty for the checks
    /// that act on every call.
    std::function<bool(bool abort)> succeed;
    /// The details of a failure reported from "\Step.cu" or "/Step.cu" (the separator given).
    std::function<std::string(char separator)> details;
    std::string message;
    // Set for a check that takes no abort flag and throws even in the log-only test.
    bool alwaysThrows = false;
};

const thrust::system_error& thrustFailure()
{
    // Static, so the returned reference stays valid and the failing call and the expected details
    // use the same object.
    static const thrust::system_error e(5, thrust::generic_category(), "reduce failed");
    return e;
}

std::vector<CheckCase> checkCases()
{
    // The comparisons of returned codes inside the fail calls are reached in log-only mode; with
    // abort set the check throws first. There, cudaErrorMemoryAllocation must come back as 2, the
    // number also printed in the details.
    return {
        {"errCheckFunc",
         [](const char* file, bool abort) { EXPECT_EQ(errCheckFunc(cudaErrorMemoryAllocation, file, 12, abort), 2); },
         [](bool abort) { return errCheckFunc(cudaSuccess, POSIX_FILE, 12, abort) == cudaSuccess; },
         [](char s) { return std::string("Error description:\n") + s + "Step.cu@12: \"out of memory\" (2)."; },
         MESSAGE},
        {"cufftErrCheckFunc",
         [](const char* file, bool abort) { cufftErrCheckFunc(CUFFT_EXEC_FAILED, file, 12, abort); },
         [](bool abort) {
             // No result is compared here, so returning at all counts as success.
             cufftErrCheckFunc(CUFFT_SUCCESS, POSIX_FILE, 12, abort);
             return true;
         },
         [](char s) { return std::string("Error description: cufft error\n") + s + "Step.cu@12: code = 6."; }, MESSAGE},
        {"driverErrCheck",
         [](const char* file, bool abort) {
             EXPECT_EQ(driverErrCheck(static_cast<cudaError_enum>(700), file, 12, abort), 700);
         },
         [](bool abort) { return driverErrCheck(CUDA_SUCCESS, POSIX_FILE, 12, abort) == CUDA_SUCCESS; },
         [](char s) { return std::string("Error description (cuda driver error):\n") + s + "Step.cu@12: (700)."; },
         MESSAGE},
        {"errNppCheckFunc", [](const char* file, bool) { errNppCheckFunc(static_cast<NppStatus>(-8), file, 12); },
         [](bool) { return errNppCheckFunc(NPP_NO_ERROR, POSIX_FILE, 12) == NPP_NO_ERROR; },
         [](char s) { return std::string("Error description (NPP error):\n") + s + "Step.cu@12: (-8)."; }, NPP_MESSAGE,
         true},
        {"stdExceptionCheckFunc",
         [](const char* file, bool abort) {
             // Copying into a plain std::exception drops any derived part, so the original text
             // cannot be expected from the copy, just a non-null pointer.
             const std::exception copy = stdExceptionCheckFunc(std::out_of_range("index 9"), file, 12, abort);
             EXPECT_NE(copy.what(), nullptr);
         },
         {},
         [](char s) { return std::string("Error description:\n") + s + "Step.cu@12: \"index 9\"."; },
         MESSAGE},
        {"thrustErrCheckFunc",
         [](const char* file, bool abort) { thrustErrCheckFunc(thrustFailure(), file, 12, abort); },
         {},
         [](char s) {
             // Thrust adds its own wording for the error code to what(), so the expected text is
             // taken from the exception rather than spelled out.
             return std::string("Error description: thrust exception\n") + s + "Step.cu@12: \"" + thrustFailure().what()
                    + "\" (generic:5).";
         },
         MESSAGE},
    };
}

class CudaErrorCheckTest : public ::testing::TestWithParam<CheckCase>
{
};

TEST_P(CudaErrorCheckTest, FailureLogsAndThrowsTheThreeTexts)
{
    const CheckCase& c = GetParam();
    // Both separators are tried on the same platform, so shortening the path must not depend on
    // the system's own separator.
    for (const auto& [file, separator] : {std::pair{WINDOWS_FILE, '\\'}, std::pair{POSIX_FILE, '/'}}) {
        SCOPED_TRACE(file);
        // A fresh capture for each path keeps the count of log lines at one per call.
        LogCapture log;
        try {
            c.fail(file, true);
            ADD_FAILURE() << "no exception";
        } catch (const CudaException& e) {
            // The "err.5.1 " prefix belongs to title(); the log entry and the std::runtime_error
            // text carry the bare "Processing Error".
            EXPECT_EQ(e.title(), "err.5.1 Processing Error");
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.details(), c.details(separator) + HINT);
            EXPECT_EQ(std::string(e.what()), c.details(separator) + HINT);
            // The standard part names the failure without the user error code.
            EXPECT_EQ(std::string(e.std::runtime_error::what()), "Processing Error");
        }
        // The line break directly after the details shows that the driver hint is not part of the
        // log entry.
        const auto lines = log.matching("Processing Error\n" + c.details(separator) + "\r\n");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, spdlog::level::err);
        EXPECT_NE(lines[0].text.find("[Logging"), std::string::npos);
        EXPECT_EQ(log.lines().size(), 1u);
    }
}

TEST_P(CudaErrorCheckTest, LogOnlyModeLogsOnceAndReturns)
{
    const CheckCase& c = GetParam();
    LogCapture log;
    // The abort flag is false in both branches, yet this kind of check still throws, and it must
    // log once like the others.
    if (c.alwaysThrows) {
        EXPECT_THROW(c.fail(POSIX_FILE, false), CudaException);
    } else {
        EXPECT_NO_THROW(c.fail(POSIX_FILE, false));
    }
    EXPECT_EQ(log.matching("Processing Error\n" + c.details('/')).size(), 1u);
    EXPECT_EQ(log.lines().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(SixChecks, CudaErrorCheckTest, ::testing::ValuesIn(checkCases()),
                         [](const auto& info) { return info.param.name; });

TEST(CudaErrorCheck, SuccessCodesReturnSilently)
{
    LogCapture log;
    for (const CheckCase& c : checkCases()) {
        // Calling an empty std::function would throw std::bad_function_call.
        if (!c.succeed)
            continue; // acts on every call
        for (bool abort : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.name << " abort " << abort);
            EXPECT_NO_THROW(EXPECT_TRUE(c.succeed(abort)));
        }
    }
    // One capture spans all cases and both abort modes, so a single stray line from any success
    // call fails the test.
    EXPECT_TRUE(log.lines().empty());
}

TEST(CudaErrorCheck, StandardExceptionsWithoutTextAreUnknown)
{
    const std::exception plain;
    const std::runtime_error empty("");
    // The cast gives both list elements the same pointer type, which the braced list needs. The
    // dynamic types remain, so what() is still that of each object.
    for (const std::exception* e : {&plain, static_cast<const std::exception*>(&empty)}) {
        SCOPED_TRACE(typeid(*e).name());
        LogCapture log;
        stdExceptionCheckFunc(*e, POSIX_FILE, 3, false);
        EXPECT_TRUE(log.contains("Error description:\n/Step.cu@3: \"Unknown exception\"."));
    }
}

TEST(CudaErrorCheck, ThrustFailureWithoutTextIsStillReported)
{
    LogCapture log;
    const thrust::system_error e(0, thrust::generic_category(), "");
    // Code 0 means no error and the text is empty, yet the report must appear, with empty quotes
    // and "generic:0".
    thrustErrCheckFunc(e, POSIX_FILE, 4, false);
    EXPECT_TRUE(log.contains("Error description: thrust exception\n/Step.cu@4: \"\" (generic:0)."));
}

TEST(CudaErrorCheck, CheckedThrustWorkBecomesACudaException)
{
    EXPECT_EQ(checkThrust(POSIX_FILE, 5, [] { return 7; }), 7);
    try {
        // The explicit int return type makes this a call that should yield a value; the bad_alloc
        // lambda below returns void, so both kinds of work are covered.
        checkThrust(POSIX_FILE, 5, []() -> int { throw thrust::system_error(5, thrust::generic_category(), "sort"); });
        ADD_FAILURE() << "no exception";
    } catch (const CudaException& e) {
        // The match stops after "sort" without a closing quote, because Thrust appends a
        // description of the code.
        EXPECT_NE(std::string(e.what()).find("thrust exception\n/Step.cu@5: \"sort"), std::string::npos);
    }
    try {
        // std::bad_alloc is not a thrust::system_error, but it must also surface as a
        // CudaException, with its own what() text in quotes.
        checkThrust(POSIX_FILE, 6, [] { throw std::bad_alloc(); });
        ADD_FAILURE() << "no exception";
    } catch (const CudaException& e) {
        EXPECT_NE(std::string(e.what()).find("/Step.cu@6: \"std::bad_alloc\""), std::string::npos);
    }
}

TEST(CudaErrorCheck, CopiesKeepAllThreeTexts)
{
    // The constructor adds the title prefix and the hint. A copy must carry the finished texts
    // over without adding either a second time.
    const CudaException original("Title", "Message", "Details");
    CudaException copy = original;
    EXPECT_EQ(copy.title(), "err.5.1 Title");
    EXPECT_EQ(copy.message(), "Message");
    EXPECT_EQ(std::string(copy.what()), "Details" + HINT);
    // Starts with different texts, so the checks below show that assignment replaced them.
    CudaException assigned("a", "b", "c");
    assigned = original;
    EXPECT_EQ(std::string(assigned.what()), "Details" + HINT);
    EXPECT_EQ(assigned.title(), "err.5.1 Title");
}

} // namespace
} // namespace zv::test
