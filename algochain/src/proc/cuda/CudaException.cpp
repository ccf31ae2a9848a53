/*
 * Carries a device failure as title, message and details.
 */
#include "algochain/proc/cuda/CudaException.h"

namespace zv {

namespace {

std::string withDriverHint(const std::string& details)
{
    return details + "\n Please make sure you use the latest NVIDIA GPU drivers from \""
           + CudaException::DRIVER_DOWNLOAD_PAGE + "\".";
}

} // namespace

CudaException::CudaException(const std::string& title, const std::string& message, const std::string& details)
    : std::runtime_error(title), m_title(ERROR_CODE + title), m_message(message), m_details(withDriverHint(details))
{
}

// Returns the details with the driver hint, not the title given to the base class; the pointer
// lasts only as long as this exception.
const char* CudaException::what() const noexcept
{
    return m_details.c_str();
}

} // namespace zv
