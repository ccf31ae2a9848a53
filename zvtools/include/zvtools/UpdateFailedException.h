#pragma once

#include <zvtools/Exception.h>

#include <string>

namespace zv::update {

/// A step of an update (of the updater itself or of the system) that failed.
struct UpdateFailedException : public Exception
{
    explicit UpdateFailedException(const std::string& message);
    UpdateFailedException(const UpdateFailedException& other) = default;
    ~UpdateFailedException() override;
    void raise() const override;
    UpdateFailedException* clone() const override;
};

} // namespace zv::update
