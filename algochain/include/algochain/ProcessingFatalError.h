#pragma once

#include <zvtools/Exception.h>

#include <string>

namespace zv::algochain {

/// The one error by which a processing step or chain reports a GPU failure to its caller.
/// It may cross threads (raise, clone), as every exception of the family.
struct ProcessingFatalError : public ::zv::Exception
{
    explicit ProcessingFatalError(const std::string& message) : ::zv::Exception(message) {}
    ProcessingFatalError(const std::string& message, const std::string& cause) : ::zv::Exception(message, cause) {}
    ProcessingFatalError(const ProcessingFatalError& other) = default;
    void raise() const override { throw *this; }
    ProcessingFatalError* clone() const override { return new ProcessingFatalError(*this); }
};

} // namespace zv::algochain
