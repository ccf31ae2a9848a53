#pragma once

#include <stdexcept>
#include <string>

namespace zv {

/// A failure of the GPU, its libraries or device memory, with the three texts shown to the
/// user: a title led by the user error code, an apology, and technical details that end with
/// the hint to update the GPU driver. what() gives the details.
class CudaException : public std::runtime_error
{
public:
    /// The user error code that heads every title, trailing blank included.
    static constexpr const char* ERROR_CODE = "err.5.1 ";
    /// Where the driver hint sends the user.
    static constexpr const char* DRIVER_DOWNLOAD_PAGE = "https://www.nvidia.com/Download/index.aspx";

    CudaException(const std::string& title, const std::string& message, const std::string& details);
    CudaException(const CudaException& other) = default;
    CudaException& operator=(const CudaException& other) = default;
    ~CudaException() override = default;

    const char* what() const noexcept override;

    const std::string& title() const { return m_title; }
    const std::string& message() const { return m_message; }
    const std::string& details() const { return m_details; }

private:
    std::string m_title;
    std::string m_message;
    std::string m_details;
};

} // namespace zv
