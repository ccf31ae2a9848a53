#pragma once

// A legacy volume-buffer file shown, read-only, as a .vol archive: "index.json", and per frame
// "<ms>/index.json", "<ms>/volume.raw" and, when the file holds holograms, "<ms>/holograms.raw".

#include "storage/accessors/Accessor.h"

#include <QByteArray>

#include <memory>
#include <mutex>
#include <vector>

class VolumeBufferFrameBased;

namespace zv::storage {

/// Loads the file and builds the index texts on open; frames are decoded on each read (no cache
/// here). Reads are serialised by a mutex; open and close must not run while reads are in flight.
class VolumeBufferAccessor : public Accessor
{
public:
    /// Loads nothing; the notifier is not used.
    VolumeBufferAccessor(const boost::filesystem::path& path, EventNotifier* notifier);
    ~VolumeBufferAccessor() override;

    /// Always zv::LogicError "Not implemented for old vol files".
    std::vector<boost::filesystem::path> listFiles() const override;
    /// Only while open. Unknown names give zv::InvalidArgument, frames the reader cannot decode
    /// zv::RuntimeError.
    QByteArray readFile(const boost::filesystem::path& name) const override;
    /// Always zv::LogicError "Old vol files cannot be modified."
    void writeFile(QByteArray content, const boost::filesystem::path& name) override;
    bool rmFile(const boost::filesystem::path& name) override;
    /// Only READ_ONLY; a file that cannot be loaded gives zv::RuntimeError.
    void open(open_mode mode) override;
    void close() override;

private:
    int frameOf(const boost::filesystem::path& name) const;
    QByteArray volume(int frame) const;
    QByteArray holograms(int frame) const;

    mutable std::mutex m_mutex;
    std::unique_ptr<VolumeBufferFrameBased> m_reader;
    QByteArray m_acquisitionIndex;
    std::vector<QByteArray> m_frameIndexes;
};

} // namespace zv::storage
