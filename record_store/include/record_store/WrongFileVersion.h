#pragma once

#include <foundation/VersionNumber.h>
#include <zvtools/Exception.h>

namespace zv::storage {

/// A .seg file written by a software version this one cannot migrate. The version is the one
/// recorded in the file.
class WrongFileVersion : public Exception
{
public:
    explicit WrongFileVersion(VersionNumber softwareVersion);
    WrongFileVersion(const WrongFileVersion& other);
    WrongFileVersion(WrongFileVersion&& other) noexcept;
    ~WrongFileVersion() override;

    VersionNumber softwareVersion() const { return m_softwareVersion; }

    Exception* clone() const override;
    void raise() const override;

private:
    VersionNumber m_softwareVersion;
};

} // namespace zv::storage
