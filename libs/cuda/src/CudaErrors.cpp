#include "CudaErrorLog.h"

#include <cuda/CudaErrors.h>

#include <logging/Logger.h>

#include <stdexcept>
#include <string_view>

namespace zv {
namespace {

// The library's own exception; other code catches it as std::runtime_error.
class Exception : public std::runtime_error
{
public:
    Exception(const std::string& message, const char* file, int line)
        : std::runtime_error("Processing error: " + message)
    {
        logger::getLogger("Cuda")->error("{}:{} Cuda error in {}@{}", ZV_HERE, cuda::detail::fileName(file), line);
    }

    Exception(cudaError error, const char* file, int line)
        : std::runtime_error("Processing error")
    {
        cuda::detail::logError(error, file, line);
    }
};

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
    logger::getLogger("Cuda")->error("{}:{} Cuda error {} in {}@{}: {}", ZV_HERE, static_cast<int>(error),
                                     fileName(file), line, cudaGetErrorString(error));
}

} // namespace cuda::detail

namespace detail {

void throwIfFalse(bool condition, const char* message, const char* file, int line)
{
    if (!condition)
        throw Exception(message, file, line);
}

void throwOnError(cudaError error, const char* file, int line)
{
    if (error != cudaSuccess)
        throw Exception(error, file, line);
}

void throwWithMessage(const std::string& message, const char* file, int line)
{
    throw Exception(message, file, line);
}

} // namespace detail
} // namespace zv
