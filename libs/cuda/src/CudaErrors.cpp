#include "CudaErrorLog.h"

#include <cuda/CudaErrors.h>

#include <logging/LogAndThrow.h>
#include <logging/Logger.h>

#include <fmt/format.h>

#include <stdexcept>
#include <string_view>

namespace zv {
namespace {

// The library's own exception; other code catches it as std::runtime_error.
class Exception : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The log line names the caller's location; the message itself is not logged.
std::string failedCheckText(const char* file, int line)
{
    return fmt::format("Cuda error in {}@{}", cuda::detail::fileName(file), line);
}

std::string failedCallText(cudaError error, const char* file, int line)
{
    return fmt::format("Cuda error {} in {}@{}: {}", static_cast<int>(error), cuda::detail::fileName(file), line,
                       cudaGetErrorString(error));
}

} // namespace

namespace cuda::detail {

std::string_view fileName(const char* file)
{
    std::string_view path = file != nullptr ? file : "";
    const auto slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void logError(cudaError error, const char* file, int line)
{
    logger::logText("Cuda", logger::located(ZV_HERE, failedCallText(error, file, line)), spdlog::level::err);
}

} // namespace cuda::detail

namespace detail {

void throwIfFalse(bool condition, const char* message, const char* file, int line)
{
    if (!condition)
        throwWithMessage(message, file, line);
}

void throwOnError(cudaError error, const char* file, int line)
{
    if (error != cudaSuccess)
        logger::logAndThrow<Exception>("Cuda", logger::located(ZV_HERE, failedCallText(error, file, line)),
                                       "Processing error", spdlog::level::err);
}

void throwWithMessage(const std::string& message, const char* file, int line)
{
    logger::logAndThrow<Exception>("Cuda", logger::located(ZV_HERE, failedCheckText(file, line)),
                                   "Processing error: " + message, spdlog::level::err);
}

} // namespace detail
} // namespace zv
