#pragma once

// One .vol acquisition archive as the rest of the system uses it: create or open, write frames,
// raw files and index records, read them back, save, close.

#include "storage/accessors/OpenMode.h"
#include "storage/vol_files/index/AcquisitionIndex.h"
#include "storage/vol_files/index/FrameIndex.h"

#include <definitions/acquisition/Quality.h>
#include <framestore/FileData.h>
#include <framestore/SerializableData.h>
#include <framestore/serialization/SerializeFormat.h>

#include <boost/filesystem/path.hpp>

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QObject;

namespace Json {
class Value;
}

namespace zv::storage {

using PostProcessingData = FileData<Json::Value, FrameDataType::PostProcessing>;

/// The engine (private to the library: its sources and tests reach it as vol_files/impl/).
class VolArchiveImpl;

/// A thin owner of the archive engine; every member may be called from any thread (the engine's
/// mutex serialises them). Not copied or moved: held by owning pointer.
class VolArchive
{
public:
    using Seconds = std::chrono::duration<double>;
    template <class T>
    using Filter = std::function<bool(const typename T::AnnotationsType&)>;

    explicit VolArchive(const boost::filesystem::path& path);
    VolArchive(const VolArchive&) = delete;
    VolArchive& operator=(const VolArchive&) = delete;
    ~VolArchive();

    /// At the default location (no well), gridscan index -1.
    void create(const MicroscopeDescription& microscope, const AcquisitionSettings& acquisitionSettings,
                const AlgorithmSettings& algorithmSettings, const HardwareAutofocusSettings& hwafSettings);
    void create(const MicroscopeDescription& microscope, const AcquisitionSettings& acquisitionSettings,
                const AlgorithmSettings& algorithmSettings, const HardwareAutofocusSettings& hwafSettings,
                const Location& location, int gridscanIndex);
    /// READ_ONLY or READ_WRITE (the store may lower it); CREATE fails with zv::LogicError.
    void open(open_mode mode, QObject* receiver = nullptr);
    /// Copies every unsaved file into the archive; posts zv::ProgressEvent per file and one
    /// zv::DoneEvent to the receiver (may be null).
    void save(QObject* receiver);
    void close(bool discardChanges);

    /// Where this archive stores the hologram stacks written to it from now on: by default
    /// inside it only while the user configuration saves holograms (outside, in the working
    /// directory's "holograms" folder, otherwise); Inside keeps them in the archive whatever the
    /// configuration says, so that the saved file is complete by itself.
    enum class HologramPlacement
    {
        UserConfiguration,
        Inside,
    };
    void setHologramPlacement(HologramPlacement placement);

    boost::filesystem::path path() const;
    std::uint64_t sizeOnDisk() const;
    bool isOpenInReadOnly() const;
    bool hasUnsavedData() const;

    /// A reference into the engine: not kept across close, open or create.
    const AcquisitionIndex& index() const;
    void updateIndex(const AcquisitionIndex& index);
    FrameIndex frameIndex(Seconds time);
    void updateFrameIndex(const FrameIndex& record);
    std::uint64_t frameCount() const;
    std::uint64_t frameToIndex(Seconds time) const;
    Seconds indexToFrame(std::uint64_t position);
    bool hasFrame(Seconds time) const;
    /// zv::LogicError "No frame at time <ms>" unless the index lists a frame at the time; reads
    /// and copies no frame record.
    void requireFrame(Seconds time) const;
    FramesContentMap framesContent();
    const FrameDescription& framesContent(Seconds time) const;
    /// Frames in the position range with holograms and no RI volume; negative bounds mean all.
    std::vector<Seconds> pendingFrames(int first, int last);

    void putFrameData(const SerializableData& data, bool processed, SerializeFormat::format_t format,
                      std::string fileName);
    void putFrameDataAtRoot(const SerializableData& data, bool processed, SerializeFormat::format_t format,
                            std::string fileName);
    void putRawFile(const AcquiredFile& file, const QByteArray& bytes);
    void putRawFile(Seconds time, const AcquiredFile& file, const QByteArray& bytes);
    QByteArray rawFileData(const AcquiredFile& file);
    QByteArray rawFileData(Seconds time, const AcquiredFile& file);
    void removeFrameData(const AcquiredFile& file);
    void storeCalibQuality(int cycle, const Location& location, CalibrationQuality quality);
    void storeFocusQuality(int cycle, const Location& location, FocusQuality quality);

    /// Typed reads of frame files (HoloStack, RIVol, FluoImage; storage/vol_files/TypedFrameData.h).
    /// Bytes that do not decode raise zv::framedata::CorruptFile "Corrupt frame data in <record
    /// path>: <decoder's message>". The archive mutex is held only to copy a list and for each
    /// single file read; decoding and filter calls run without it.
    template <class T>
    std::vector<T> frameData(Seconds time, const Filter<T>& filter);
    template <class T>
    std::vector<T> frameData(Seconds time);
    template <class T>
    T defaultFrameData(Seconds time);
    template <class T>
    typename T::AnnotationsType defaultFrameDataAnnotations(Seconds time);
    template <class T>
    std::map<Seconds, bool> frameDataMap();
    template <class T>
    bool hasFrameData(Seconds time) const
    {
        return hasFile(T::TYPE, time);
    }
    /// The acquisition-level JSON documents ("postprocessing" files at the root).
    std::vector<PostProcessingData> acquisitionData();

    /// The engine, for the conversion seam of the newer index form and for tests.
    VolArchiveImpl& engine() { return *m_impl; }

private:
    // What the typed reads take from the engine; each locks.
    /// A copy of the frame record's file list.
    AcquiredFileList frameFiles(Seconds time) const;
    /// The frame folder joined with the record's path, checked first.
    boost::filesystem::path framePathOfRecord(Seconds time, const std::string& recordPath) const;
    QByteArray fileBytes(const boost::filesystem::path& path) const;
    /// A time without a frame gives false.
    bool hasFile(FrameDataType type, Seconds time) const;
    AcquiredFile defaultFile(FrameDataType type, Seconds time) const;

    std::unique_ptr<VolArchiveImpl> m_impl;
};

} // namespace zv::storage

#include "storage/vol_files/TypedFrameData.h"
