#pragma once

// The microscopes this workstation has worked with, kept in "microscopes.json" of the user's
// "config" folder: serial number, model and time of last use, as the local HTTP API lists them.
// Callable from any thread; one object serialises its own calls. Separate objects on the same
// file do not coordinate: the file is replaced whole, so none of them reads a half-written file,
// but updates through two objects at the same time may overwrite each other (the microscope is
// the only writer).

#include "devices/utils/ZvDatabaseSerializer.h"

#include <networking/IZvDatabase.h>

#include <memory>
#include <mutex>
#include <vector>

namespace zv::devices {

class MorvaneDatabase final : public networking::IZvDatabase
{
public:
    /// The default file, "microscopes.json" in the "config" folder of the user data folder.
    MorvaneDatabase();
    /// Another file; a null serializer is a zv::LogicError.
    explicit MorvaneDatabase(std::shared_ptr<ZvDatabaseSerializer> serializer);
    ~MorvaneDatabase() = default;
    MorvaneDatabase(const MorvaneDatabase&) = delete;
    MorvaneDatabase& operator=(const MorvaneDatabase&) = delete;

    /// Replaces the first entry with info's serial number (exact comparison), keeping its place,
    /// or appends info; then writes the whole list. Nothing is thrown.
    void setMicroscopeInfo(const networking::MicroscopeInfo& info) override;
    /// The entries in file order. Elements that are not objects, and members missing or not text,
    /// read as empty texts; a missing or unusable file reads as an empty list.
    std::vector<networking::MicroscopeInfo> getMicroscopesInfo() const override;

private:
    std::vector<networking::MicroscopeInfo> readList() const;

    mutable std::mutex m_mutex;
    std::shared_ptr<ZvDatabaseSerializer> m_serializer;
};

} // namespace zv::devices
