/*
 * Turns error codes and exceptions of CUDA, cuFFT, the driver API, NPP, Thrust and the standard
 * library into log entries and, on request, a CudaException. The functions taking a code return at
 * once on success; otherwise each hands report a callable that formats its details. With abort
 * set, the failure is logged before the throw; without it, control returns to the caller, which
 * has to cope with the failure itself.
 */
#include "algochain/proc/cuda/CudaErrorCheck.h"

#include <logging/CLogger.h>

#include <sstream>
#include <typeinfo>

namespace zv {

namespace {

const char* const TITLE = "Processing Error";
const char* const MESSAGE = "Sorry, the image processing toolchain unexpectedly crashed and Sarnik must close.\n"
                            "Acquired data will be recovered.";
// Unlike MESSAGE, this text makes no promise about recovering data.
const char* const NPP_MESSAGE = "Sorry, the image processing toolchain unexpectedly crashed and Sarnik must close.";

/// Logs and, when asked, throws. In log-only mode nothing leaves: its callers are destructors
/// and clean-up paths, where an exception would end the process.
template <class Details>
void report(const char* message, const Details& details, bool abort)
{
    if (abort) {
        // Formatted once, so that the log and the exception carry the same details.
        const std::string text = details();
        std::ostringstream logged;
        logged << TITLE << '\n' << text;
        cLogger::LogError(logged.str());
        throw CudaException(TITLE, message, text);
    }
    // The details are formatted inside the try block, which is why they arrive as a callable: an
    // allocation failure while building the text is swallowed as well.
    try {
        std::ostringstream logged;
        logged << TITLE << '\n' << details();
        cLogger::LogError(logged.str());
    } catch (...) {
        // Nothing more can be reported when even the log fails.
    }
}

} // namespace

// Accepts both kinds of separator and keeps the last one: "src/a.cpp" becomes "/a.cpp", while
// "a.cpp" stays as it is. A null file gives an empty string.
std::string checkedFilePart(const char* file)
{
    if (file == nullptr)
        return {};
    const std::string path(file);
    const auto last = path.find_last_of("/\\");
    return last == std::string::npos ? path : path.substr(last);
}

// Hands the code back, so a log-only caller can still act on it; with abort set, it returns only
// on success.
cudaError errCheckFunc(cudaError code, const char* file, int line, bool abort)
{
    if (code == cudaSuccess)
        return code;
    report(
        MESSAGE,
        [&] {
            std::ostringstream details;
            details << "Error description:\n"
                    << checkedFilePart(file) << '@' << line << ": \"" << cudaGetErrorString(code) << "\" ("
                    << static_cast<int>(code) << ").";
            return details.str();
        },
        abort);
    return code;
}

void cufftErrCheckFunc(cufftResult_t code, const char* file, int line, bool abort)
{
    if (code == CUFFT_SUCCESS)
        return;
    report(
        MESSAGE,
        [&] {
            std::ostringstream details;
            details << "Error description: cufft error\n"
                    << checkedFilePart(file) << '@' << line << ": code = " << static_cast<int>(code) << ".";
            return details.str();
        },
        abort);
}

cudaError_enum driverErrCheck(cudaError_enum code, const char* file, int line, bool abort)
{
    if (code == CUDA_SUCCESS)
        return code;
    report(
        MESSAGE,
        [&] {
            std::ostringstream details;
            details << "Error description (cuda driver error):\n"
                    << checkedFilePart(file) << '@' << line << ": (" << static_cast<int>(code) << ").";
            return details.str();
        },
        abort);
    return code;
}

// Has no log-only mode, so it must not be used in destructors. NPP reports warnings as positive
// codes, and these throw too, since only NPP_NO_ERROR passes.
NppStatus errNppCheckFunc(NppStatus status, const char* file, int line)
{
    if (status == NPP_NO_ERROR)
        return status;
    report(
        NPP_MESSAGE,
        [&] {
            std::ostringstream details;
            details << "Error description (NPP error):\n"
                    << checkedFilePart(file) << '@' << line << ": (" << static_cast<int>(status) << ").";
            return details.str();
        },
        true);
    return status;
}

// Always reports, as there is no success value to test. The typeid comparison sees the dynamic
// type, so a derived exception keeps its own text; a null or empty text becomes "Unknown
// exception".
std::exception stdExceptionCheckFunc(const std::exception& e, const char* file, int line, bool abort)
{
    report(
        MESSAGE,
        [&] {
            // A plain standard exception carries no text of its own.
            const char* what = typeid(e) == typeid(std::exception) ? "" : e.what();
            std::ostringstream details;
            details << "Error description:\n"
                    << checkedFilePart(file) << '@' << line << ": \""
                    << (what == nullptr || *what == '\0' ? "Unknown exception" : what) << "\".";
            return details.str();
        },
        abort);
    return e;
}

// Logs the category name beside the number, because an error value has a meaning only within its
// category.
void thrustErrCheckFunc(const thrust::system_error& e, const char* file, int line, bool abort)
{
    report(
        MESSAGE,
        [&] {
            std::ostringstream details;
            details << "Error description: thrust exception\n"
                    << checkedFilePart(file) << '@' << line << ": \"" << e.what() << "\" ("
                    << e.code().category().name() << ':' << e.code().value() << ").";
            return details.str();
        },
        abort);
}

} // namespace zv
