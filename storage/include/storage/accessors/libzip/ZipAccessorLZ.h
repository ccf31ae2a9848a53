#pragma once

// A zip file reached through libzip: opened once by the constructor, every change held in
// memory and written as a whole new archive when it is closed. Names are exact UTF-8 names.

#include "storage/accessors/Accessor.h"

#include <cstdint>
#include <memory>

namespace zv::storage {

/// Open from construction to close; it cannot be opened again. One plain mutex serialises every
/// use of the archive. Movable, not copyable.
class ZipAccessorLZ : public Accessor
{
public:
    /// READ_ONLY opens an existing archive read-only; READ_WRITE and CREATE open an existing
    /// archive with its entries or start a missing one empty. A failed open throws
    /// zv::RuntimeError "Zip error code <code> while running ...".
    ZipAccessorLZ(const boost::filesystem::path& path, open_mode mode, EventNotifier* notifier);
    ZipAccessorLZ(ZipAccessorLZ&&) noexcept;
    ZipAccessorLZ& operator=(ZipAccessorLZ&&) noexcept;
    /// Writes pending changes as close does; a failure is only logged (the changes are lost).
    ~ZipAccessorLZ() override;

    std::vector<boost::filesystem::path> listFiles() const override;
    QByteArray readFile(const boost::filesystem::path& name) const override;
    /// The entry of at most limit bytes, declared and read, as libzip::readFile with a limit says.
    QByteArray readFile(const boost::filesystem::path& name, std::uint64_t limit) const override;
    /// The file as last written, without pending changes.
    std::uint64_t sizeOnDisk() const override;
    /// Held until close; the array is kept (shared, not copied) until then.
    void writeFile(QByteArray content, const boost::filesystem::path& name) override;
    /// False for a missing name or any failure; applied at close.
    bool rmFile(const boost::filesystem::path& name) override;
    /// Always throws zv::LogicError "Changing open mode is not allowed".
    void open(open_mode mode) override;
    /// Writes the new archive; a failure throws zv::RuntimeError after the handle is dropped.
    void close() override;

    /// The number of file entries (directories not counted).
    std::uint64_t numFiles() const;
    /// Writes the entry to destination (created or truncated; a link there is replaced).
    void extractFile(const boost::filesystem::path& name, const boost::filesystem::path& destination) const;
    /// The entry of at most limit bytes (any size) streamed to destination (created or truncated; a
    /// link there is replaced) in parts, refused as libzip::readInParts refuses it (a destination
    /// that cannot be written too), a refused entry before its first part leaving the destination as
    /// it was; the file is removed again when the read fails, and "Cannot write <destination>" when
    /// it cannot be closed (zv::RuntimeError). The bytes written.
    std::uint64_t extractFile(const boost::filesystem::path& name, const boost::filesystem::path& destination,
                              std::uint64_t limit) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zv::storage
