#pragma once

// A zip archive held in memory behind the accessor interface, built on a libzip buffer: every
// operation opens the archive over the buffer and closes it again, so each change is committed
// at once. dump gives the whole archive as bytes.

#include "storage/accessors/Accessor.h"

#include <cstdint>
#include <memory>

namespace zv::storage {

/// Open from construction to destruction (open and close only log). A new archive holds the
/// directory entry ".kelvo-archive/" so that its buffer is always a valid zip; listings skip it.
/// Names are exact UTF-8 names. One plain mutex serialises every operation. Movable, not
/// copyable.
class ZipMemoryAccessor : public Accessor
{
public:
    ZipMemoryAccessor();
    /// An empty archive.
    explicit ZipMemoryAccessor(EventNotifier* notifier);
    /// The archive in bytes (empty for a new one); bytes that are not a zip throw
    /// zv::RuntimeError "Cannot open archive: <libzip text>".
    ZipMemoryAccessor(const QByteArray& bytes, EventNotifier* notifier);
    ZipMemoryAccessor(ZipMemoryAccessor&&) noexcept;
    ZipMemoryAccessor& operator=(ZipMemoryAccessor&&) noexcept;
    ~ZipMemoryAccessor() override;

    std::vector<boost::filesystem::path> listFiles() const override;
    QByteArray readFile(const boost::filesystem::path& name) const override;
    /// The entry of at most limit bytes, declared and read, as libzip::readFile with a limit says.
    QByteArray readFile(const boost::filesystem::path& name, std::uint64_t limit) const override;
    /// The length of the archive bytes.
    std::uint64_t sizeOnDisk() const override;
    void writeFile(QByteArray content, const boost::filesystem::path& name) override;
    /// False for a missing name or any failure.
    bool rmFile(const boost::filesystem::path& name) override;
    /// Logs "Opening a memory archive does nothing".
    void open(open_mode mode) override;
    /// Logs "Closing a memory archive does nothing".
    void close() override;

    std::uint64_t numFiles() const;
    void extractFile(const boost::filesystem::path& name, const boost::filesystem::path& destination) const;
    /// The whole archive, which the bytes constructor accepts again.
    QByteArray dump() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zv::storage
