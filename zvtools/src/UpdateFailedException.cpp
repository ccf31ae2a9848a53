/*
 * Lets an update failure be rethrown and copied as its own type rather than as its base class.
 */
#include "zvtools/UpdateFailedException.h"

namespace zv::update {

UpdateFailedException::UpdateFailedException(const std::string& message) : Exception(message) {}

UpdateFailedException::~UpdateFailedException() = default;

void UpdateFailedException::raise() const
{
    throw *this;
}

UpdateFailedException* UpdateFailedException::clone() const
{
    // The caller owns the copy.
    return new UpdateFailedException(*this);
}

} // namespace zv::update
