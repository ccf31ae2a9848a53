#pragma once

#include <zvtools/Exception.h>

#include <QFuture>

#include <chrono>
#include <string>
#include <vector>

namespace zv::acquisition {

/// What the system assembly implements to reconstruct the refractive-index volumes of the
/// opened acquisition offline. Its one caller asks reconstructionNeeded before start.
class IReconstructionProvider
{
public:
    virtual ~IReconstructionProvider() = default;
    /// Begins reconstructing the frames at the given times (seconds; empty: those still
    /// pending); the future's single result is true on success. May throw
    /// ReconstructionIncompatibleVersion.
    virtual QFuture<bool> start(const std::vector<std::chrono::duration<double>>& frameTimes) = 0;
    /// Whether the opened acquisition has frames that still need reconstruction.
    virtual bool reconstructionNeeded() const = 0;
    /// Once the future of the last start has finished with a false result: what ended it, as the
    /// user is told it; empty when the provider cannot say.
    virtual std::string failure() const { return {}; }
};

/// The stored data comes from a version whose data this version cannot reconstruct; the
/// message is shown to the user.
struct ReconstructionIncompatibleVersion : public zv::Exception
{
    explicit ReconstructionIncompatibleVersion(const std::string& message) : zv::Exception(message) {}
    ReconstructionIncompatibleVersion(const ReconstructionIncompatibleVersion& other) = default;
    void raise() const override { throw *this; }
    ReconstructionIncompatibleVersion* clone() const override { return new ReconstructionIncompatibleVersion(*this); }
};

} // namespace zv::acquisition
