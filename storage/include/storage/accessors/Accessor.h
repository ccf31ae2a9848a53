#pragma once

// An archive as a set of named files: a folder, a zip file, a zip in memory or a legacy file
// shown as one. Names are relative to the archive root; every implementation passes a name
// through checkedName before it touches anything, since names come from the archive's own
// index and are outside input.

#include "storage/accessors/OpenMode.h"

#include <boost/filesystem/path.hpp>

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace zv::storage {

class EventNotifier;

/// The container interface under every archive. Owned through a std::unique_ptr; not copyable.
/// The base holds no lock: each implementation says what it locks, and one owner serialises
/// opening, closing and destruction.
class Accessor
{
public:
    Accessor(Accessor&& other) noexcept;
    /// Takes the other's state and copies its notifier pointer; the other may then only be
    /// destroyed or assigned to.
    Accessor& operator=(Accessor&& other) noexcept;
    Accessor(const Accessor&) = delete;
    Accessor& operator=(const Accessor&) = delete;
    virtual ~Accessor();

    virtual std::vector<boost::filesystem::path> listFiles() const = 0;
    /// The whole content of the named file.
    virtual QByteArray readFile(const boost::filesystem::path& name) const = 0;
    /// The content of the named file of at most limit bytes, for a file that comes from outside:
    /// a larger one throws zv::RuntimeError "Cannot read <name>: ...". The archives that are not
    /// held in memory whole refuse it on its declared size, before it is read; this default reads
    /// it whole first.
    virtual QByteArray readFile(const boost::filesystem::path& name, std::uint64_t limit) const;
    /// The size of the file at the archive path (a file-system error for anything else).
    virtual std::uint64_t sizeOnDisk() const;
    virtual void writeFile(QByteArray content, const boost::filesystem::path& name) = 0;
    /// A named file and its content, for writeFiles.
    using NamedContent = std::pair<boost::filesystem::path, QByteArray>;
    /// Each file as writeFile writes it, in order; a store may finish them together (the zip
    /// store writes its directory once for the lot). Every name is checked before anything is
    /// written.
    virtual void writeFiles(std::vector<NamedContent> files);
    virtual bool rmFile(const boost::filesystem::path& name) = 0;
    /// Records the mode and marks the accessor open.
    virtual void open(open_mode mode);
    /// Marks the accessor closed; the recorded mode stays.
    virtual void close();

    /// The archive path as given.
    const boost::filesystem::path& path() const;
    bool isOpen() const;
    /// Open and in READ_ONLY mode: a closed accessor is not read-only.
    bool isOpenInReadOnly() const;
    /// The entry-name check of every read, write and removal, for callers that must refuse a name
    /// before they record it (zv::InvalidArgument "Invalid file name ...").
    void checkEntryName(const boost::filesystem::path& name) const { checkedName(name); }

protected:
    /// The notifier may be null; it is not owned.
    Accessor(const boost::filesystem::path& path, EventNotifier* notifier);

    EventNotifier* notifier() const { return m_notifier; }
    /// False once moved from: such an accessor may only be destroyed or assigned to.
    bool hasState() const { return m_state != nullptr; }

    /// The name itself when it stays inside the archive root: a relative path with no root part
    /// and no ".." component. Anything else (the empty name included) fails with
    /// zv::InvalidArgument "Invalid file name "<name>" in archive "<path>"".
    const boost::filesystem::path& checkedName(const boost::filesystem::path& name) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
    EventNotifier* m_notifier;
};

} // namespace zv::storage
