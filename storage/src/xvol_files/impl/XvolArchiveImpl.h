#pragma once

// The owner of one open .xvol archive: the zip archive, its working directory and the lists of
// what is stored. Previews and arrays go straight into the archive; the small JSON documents are
// rewritten whole in the working directory after each change and moved into the archive at save,
// except the image and array lists, which grow with every frame: each stored preview or array
// appends one line to the working directory's journal instead, and the lists are written whole
// only at save (into the archive) and at close (into the working directory). Opening replays the
// journal, so a writer killed at any moment loses no store whose line was complete.

#include "storage/accessors/EventNotifier.h"
#include "storage/accessors/FolderAccessor.h"
#include "storage/accessors/OpenMode.h"
#include "storage/accessors/ZipAccessor.h"
#include "vol_files/impl/IndexJournal.h"
#include "storage/vol_files/index/CalibQualitiesList.h"
#include "storage/vol_files/index/ImageMetadataList.h"
#include "storage/xvol_files/index/AssayIndex.h"

#include <definitions/ImageIdentifier.h>
#include <definitions/acquisition/PauseInformation.h>
#include <definitions/acquisition/Quality.h>
#include <foundation/VersionNumber.h>
#include <framestore/annotations/Annotations.h>
#include <framestore/processing/FrameDataCropper.h>
#include <memory/ConstArray.h>
#include <properties/GroupProperty.h>

#include <boost/filesystem/path.hpp>
#include <json/value.h>

#include <QByteArray>
#include <QImage>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zv::storage {

class XvolArchive;

/// Not thread-safe: one thread at a time (the asynchronous archive runs every call on its worker).
/// Stores that the archive refuses log an error and return false; reads of what is not stored
/// throw zv::LogicError.
class XvolArchiveImpl
{
public:
    using Seconds = std::chrono::duration<double>;
    using Preview = std::pair<QImage, annotations::Annotations>;

    /// Touches no file.
    explicit XvolArchiveImpl(const boost::filesystem::path& archivePath);
    XvolArchiveImpl(const XvolArchiveImpl&) = delete;
    XvolArchiveImpl& operator=(const XvolArchiveImpl&) = delete;
    /// Deletes no file.
    ~XvolArchiveImpl();

    /// A new archive holding "index.json", with an empty working directory. A regular file (or a
    /// link) at the archive path is replaced; a directory, or a link to one, is refused with
    /// zv::InvalidArgument, as is a working-directory path that is not a real directory.
    void createFile(const AssayIndex& index);
    /// READ_ONLY first moves the documents a dirty close left in the working directory into the
    /// archive and deletes the directory; READ_WRITE reads through the working directory.
    void openFile(open_mode mode);
    bool canWrite() const;
    /// Writes the journaled lists into the working directory (foldListsIntoWorkingDirectory),
    /// deletes the working directory when nothing is unsaved, then forgets the archive.
    void closeAndCleanup();
    /// The lists that only the journal holds, written whole into the archive; their older copies
    /// leave the working directory and the journal goes. A failure throws and keeps the journal.
    void writeListsToArchive();
    /// At close: the lists this session journaled, written whole into the working directory (as a
    /// dirty close leaves its documents), and the journal removed. A session that journaled
    /// nothing writes nothing. A failure throws and keeps the journal.
    void foldListsIntoWorkingDirectory();
    /// Whether a list holds stores that only the journal records.
    bool hasJournaledLists() const { return m_imageListJournaled || m_arrayListJournaled; }

    bool storeImage(const ImageIdentifier& id, const Preview& preview, bool forceUpdate);
    bool storeCompressedArray(const ImageIdentifier& id, const memory::ConstArray<unsigned char, 1>& bytes,
                              const annotations::Annotations& annotations, bool forceUpdate);
    Preview readImage(const ImageIdentifier& id) const;
    annotations::Annotations readAnnotations(const ImageIdentifier& id) const;
    QByteArray readCompressedArray(const ImageIdentifier& id) const;
    /// The annotation JSON that starts at offset in the bytes of an array entry; null when it is
    /// not a group (or offset lies past the end).
    std::shared_ptr<GroupProperty> readCompressedAnnotations(QByteArray& bytes, std::uint64_t offset) const;

    void storeCalibQuality(int cycle, const Location& location, CalibrationQuality quality);
    void storeFocusQuality(int cycle, const Location& location, FocusQuality quality);
    void storeLastKnownCycle(int cycle);
    void storePauseInfo(const acquisition::PauseInformation& pause);
    void writeIndexToDisk();

    /// The time of the newest RI or fluorescence preview; zv::RuntimeError without previews or
    /// when the archive is not complete.
    Seconds findLastTimepoint();
    /// Every measured (cycle, location) with usable calibration and focus has its RI preview and
    /// its maximum projection, at each grid position of its area.
    bool xvolIsComplete() const;

private:
    friend class XvolArchive;

    void cleanupWorkingDirectoryAfterDirtyClose();
    void collectUnsavedFiles();
    void fillLocationsMap();
    Seconds findLastTimepointLegacy();
    void readImageListJson();
    void readArrayListJson();
    void readCalibrationQualitiesJson();
    /// Takes in the journal's lines of stores the lists do not hold yet; a bad line costs only
    /// its own store. Writes nothing.
    void replayListsJournal();
    void journalLine(const std::string& kind, const QByteArray& text);
    /// The documents of the lists that only the journal holds, with their names.
    std::vector<std::pair<boost::filesystem::path, QByteArray>> journaledListDocuments() const;
    QByteArray readRaw(const boost::filesystem::path& path) const;
    QByteArray readPreviewEntry(const ImageIdentifier& id, QString& name) const;
    void storeCalibQualities();
    void writeDocument(const std::string& name, const QByteArray& content);
    void makeCropper();
    bool isPreviewStored(const ImageIdentifier& id) const;
    /// The refusals of a preview store (read-only, unknown location, duplicate without force),
    /// each logged; true when the preview may be written.
    bool admitPreview(const ImageIdentifier& id, bool forceUpdate) const;
    /// Writes an admitted preview's entry, then lists it (a replaced one is listed already).
    void storeEncodedPreview(const ImageIdentifier& id, const QByteArray& png, Seconds timepoint);
    void resetPreviewListText();
    void appendPreviewListText(const ImageMetadata& image);
    QByteArray previewListDocument() const;
    bool isArrayStored(const ImageIdentifier& id) const;

    boost::filesystem::path m_archivePath;
    boost::filesystem::path m_workingDirectory;
    EventNotifier m_notifier;
    std::unique_ptr<FolderAccessor> m_folderAccessor;
    std::unique_ptr<ZipAccessor> m_zipAccessor;
    std::unique_ptr<AssayIndex> m_index;
    ImageMetadataList m_previewList;
    struct ListText
    {
        bool split = false;
        std::string head;
        std::string elements;
        std::string tail;
    };
    /// "image_list.json" as text, kept in step with m_previewList.
    ListText m_previewListText;
    Json::Value m_arrayNameArray;
    Json::Value m_whiteLightNameArray;
    std::set<boost::filesystem::path> m_unsavedFiles;
    std::unique_ptr<IndexJournal> m_listsJournal;
    /// A regular journal file was found in the working directory at opening.
    bool m_listsJournalFound = false;
    /// The list holds stores that neither the archive nor the working directory has in a document.
    bool m_imageListJournaled = false;
    bool m_arrayListJournaled = false;
    /// This session appended to the journal.
    bool m_journaledHere = false;
    std::map<std::int64_t, const Location> m_locationsByQuickId;
    std::set<ImageIdentifier> m_availableArrays;
    std::set<ImageIdentifier> m_availableContents;
    std::unordered_set<std::string> m_previewNames;
    std::unordered_set<std::string> m_arrayNames;
    CalibQualitiesList m_calibQualities;
    std::unique_ptr<framedata::FrameDataCropper> m_cropper;
    VersionNumber m_fileVersion;
};

} // namespace zv::storage
