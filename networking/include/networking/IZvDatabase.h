#pragma once

// The microscopes the application has met, as the local HTTP API lists them. Implemented by the
// microscope database; the API holds it by reference and never deletes it.

#include <string>
#include <vector>

namespace zv::networking {

struct MicroscopeInfo
{
    std::string serialNumber;
    std::string model;
    std::string lastUsed;
};

class IZvDatabase
{
public:
    virtual void setMicroscopeInfo(const MicroscopeInfo& info) = 0;
    virtual std::vector<MicroscopeInfo> getMicroscopesInfo() const = 0;

protected:
    IZvDatabase() = default;
    IZvDatabase(const IZvDatabase&) = default;
    IZvDatabase& operator=(const IZvDatabase&) = default;
    ~IZvDatabase() = default;
};

} // namespace zv::networking
