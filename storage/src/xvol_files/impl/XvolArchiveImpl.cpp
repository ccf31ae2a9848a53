/*
 * Keeps the state of one open xvol: a zip file, a working directory for documents not yet in it,
 * and in-memory sets and lists of what is stored. Images and arrays go straight into the zip, then
 * into the sets, and new RI, fluorescence and array entries also as a line into the lists journal;
 * the index and the qualities are rewritten as whole documents. createFile or openFile must run
 * first, since the other methods use the index and accessors they make. Failed writes surface
 * through m_notifier, so a rethrow comes before an entry is registered.
 */
#include "xvol_files/impl/XvolArchiveImpl.h"

#include "XvolArchiveParts.h"

#include "storage/LogAndThrow.h"
#include "storage/xvol_files/XvolLayout.h"

#include <definitions/acquisition/GridScan.h>
#include <definitions/sarnik/zv_paths.h>
#include <definitions/stage/WellplateCatalogue.h>
#include <framestore/processing/FrameDataUtils.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <boost/filesystem/operations.hpp>

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <cmath>

namespace fs = boost::filesystem;

namespace zv::storage {

using xvol_archive::ARRAY_LINE;
using xvol_archive::asGroup;
using xvol_archive::IMAGE_LINE;
using xvol_archive::jsonArrayDocument;
using xvol_archive::storageLogger;

namespace {

const VersionNumber UNCROPPED_PREVIEWS_VERSION(1, 7, 0, 531);

// The text in what only names the entry in the error; JSON that parses to something other than a
// group throws instead of giving empty annotations.
annotations::Annotations annotationsFromJson(const QByteArray& json, const std::string& what)
{
    const auto group = asGroup(byteArrayToProperty(json));
    if (!group)
        logAndThrow<RuntimeError>(ZV_HERE, "The annotations of " + what + " are not a record");
    return annotations::Annotations(*group);
}

// Compares the whole relative path, written with forward slashes, so a document's name inside
// another folder does not match.
bool isDocumentName(const fs::path& relative)
{
    const std::string text = relative.generic_string();
    return std::find(xvol::DOCUMENT_NAMES.begin(), xvol::DOCUMENT_NAMES.end(), text) != xvol::DOCUMENT_NAMES.end();
}

std::string frameText(const ImageIdentifier& id)
{
    return "(Loc=" + id.location.well().wellName() + ",GSidx=" + std::to_string(id.index)
           + ",Cycle=" + std::to_string(id.cycle.value()) + ")";
}

} // namespace

// Only fixes the paths; the current version stands until openFile reads the file's own, so an
// archive made by createFile is judged as current.
XvolArchiveImpl::XvolArchiveImpl(const fs::path& archivePath)
    : m_archivePath(archivePath), m_workingDirectory(getWorkingDir(archivePath)), m_arrayNameArray(Json::arrayValue),
      m_whiteLightNameArray(Json::arrayValue), m_fileVersion(VersionNumber::currentVersion)
{
}

XvolArchiveImpl::~XvolArchiveImpl() = default;

void XvolArchiveImpl::createFile(const AssayIndex& index)
{
    // The save path comes from the user: only a file (or a link itself) is ever replaced, and a
    // working directory is only ever emptied when it is a real one, never through a link.
    const fs::file_status archiveStatus = fs::symlink_status(m_archivePath);
    if (fs::exists(archiveStatus)) {
        // status follows the link and symlink_status does not: a link to a folder is refused,
        // while a link to a file, or one without a target, passes and is itself removed, leaving
        // its target alone.
        const bool linkToFolder = fs::is_symlink(archiveStatus) && fs::is_directory(fs::status(m_archivePath));
        if (fs::is_directory(archiveStatus) || linkToFolder
            || !(fs::is_regular_file(archiveStatus) || fs::is_symlink(archiveStatus))) {
            logAndThrow<InvalidArgument>(ZV_HERE, "Cannot create the xvol file " + m_archivePath.string()
                                                      + ": something that is not a file is in the way");
        }
        fs::remove(m_archivePath);
    }
    const fs::file_status workStatus = fs::symlink_status(m_workingDirectory);
    if (fs::exists(workStatus)) {
        if (!fs::is_directory(workStatus)) {
            logAndThrow<InvalidArgument>(ZV_HERE, "Cannot create the xvol file " + m_archivePath.string()
                                                      + ": its working directory " + m_workingDirectory.string()
                                                      + " is not a directory");
        }
        // Leftovers of an earlier archive at this path must go, or a later opening would take them
        // for unsaved documents of the new one.
        fs::remove_all(m_workingDirectory);
    }
    fs::create_directories(m_workingDirectory);
    m_listsJournal = std::make_unique<IndexJournal>(m_workingDirectory / xvol::LISTS_JOURNAL);

    open_mode mode = CREATE;
    m_zipAccessor = std::make_unique<ZipAccessor>(m_archivePath, mode, &m_notifier);
    m_zipAccessor->open(mode);
    m_folderAccessor = std::make_unique<FolderAccessor>(m_workingDirectory, &m_notifier);
    // Copied before the location map, the index entry and the cropper are made, as each reads
    // m_index.
    m_index = std::make_unique<AssayIndex>(index);
    fillLocationsMap();
    resetPreviewListText();
    // Written straight into the zip, so even an archive that is never saved has an index, without
    // which openFile refuses it.
    m_zipAccessor->writeFile(propertyToByteArray(*m_index), xvol::INDEX_JSON);
    makeCropper();
    m_notifier.rethrowLastException();
}

void XvolArchiveImpl::openFile(open_mode mode)
{
    if (mode == CREATE)
        logAndThrow<InvalidArgument>(ZV_HERE, "Opening a file in WRITE_TRUNCATE not supported.");
    if (!fs::exists(fs::symlink_status(m_archivePath)))
        logAndThrow<InvalidArgument>(ZV_HERE, "File " + m_archivePath.string() + " doesn't exist.");

    m_zipAccessor = std::make_unique<ZipAccessor>(m_archivePath, mode, &m_notifier);
    m_listsJournal = std::make_unique<IndexJournal>(m_workingDirectory / xvol::LISTS_JOURNAL);
    const fs::file_status workStatus = fs::symlink_status(m_workingDirectory);
    if (fs::is_directory(workStatus)) {
        m_folderAccessor = std::make_unique<FolderAccessor>(m_workingDirectory, &m_notifier);
        collectUnsavedFiles();
    } else if (fs::exists(workStatus)) {
        // A link or a file in the working directory's place is not ours: never read or follow it.
        logAndThrow<InvalidArgument>(ZV_HERE, "Cannot open the xvol file " + m_archivePath.string()
                                                  + ": its working directory " + m_workingDirectory.string()
                                                  + " is not a directory");
    }

    m_zipAccessor->open(mode);
    const auto group = asGroup(byteArrayToProperty(readRaw(xvol::INDEX_JSON)));
    if (!group)
        logAndThrow<RuntimeError>(ZV_HERE, "index of file " + m_archivePath.string() + " isn't valid.");
    // The version, cropper and location map below come from this index. The two lists follow, and
    // the journal after them because its lines extend lists already read.
    m_index = std::make_unique<AssayIndex>(*group);
    m_fileVersion = VersionNumber::fromFullString(m_index->sarnikVersion().value());
    makeCropper();
    fillLocationsMap();
    resetPreviewListText();
    readImageListJson();
    readArrayListJson();
    replayListsJournal();
    readCalibrationQualitiesJson();
    if (mode == READ_ONLY && m_folderAccessor) {
        // The documents of a dirty close go into the archive only once all of them have been
        // read: a damaged one fails the opening and replaces nothing in the archive.
        m_zipAccessor->close();
        // Opens the zip for writing itself and closes it again, hence the close before and the
        // reopening after. It also drops the folder accessor, so canWrite() is false afterwards.
        cleanupWorkingDirectoryAfterDirtyClose();
        m_zipAccessor->open(READ_ONLY);
    }
    auto& settings = m_index->setupMetadata().acquisitionSettings();
    // Changes the index in memory only; the upgraded plate reaches the disk with the next
    // writeIndexToDisk().
    settings.wellplate() = stage::WellplateCatalogue::upgrade(settings.wellplate());
    // Made only once everything has been read: a refused opening leaves no folder behind.
    if (mode == READ_WRITE && !m_folderAccessor) {
        fs::create_directories(m_workingDirectory);
        m_folderAccessor = std::make_unique<FolderAccessor>(m_workingDirectory, &m_notifier);
    }
}

// Fills m_unsavedFiles with paths relative to the working directory, the same paths that serve as
// entry names in the zip. The journal is only flagged, since it has to be replayed rather than
// copied.
void XvolArchiveImpl::collectUnsavedFiles()
{
    // The working directory is walked without following links; only the archive's own documents
    // count, anything else found there is left alone.
    for (fs::recursive_directory_iterator it(m_workingDirectory), end; it != end; ++it) {
        const fs::file_status status = it->symlink_status();
        const fs::path relative = it->path().lexically_relative(m_workingDirectory);
        if (fs::is_symlink(status)) {
            storageLogger()->warn("{}:{} Skipping the link {} in the working directory of {}", ZV_HERE,
                                  relative.generic_string(), m_archivePath.string());
            it.disable_recursion_pending();
            continue;
        }
        if (!fs::is_regular_file(status))
            continue;
        if (relative.generic_string() == xvol::LISTS_JOURNAL) {
            m_listsJournalFound = true;
            continue;
        }
        if (!isDocumentName(relative)) {
            storageLogger()->warn("{}:{} Skipping the foreign file {} in the working directory of {}", ZV_HERE,
                                  relative.generic_string(), m_archivePath.string());
            continue;
        }
        m_unsavedFiles.insert(relative);
    }
}

// Moves a dirty close's documents into the zip. The working directory goes last, after each write
// was checked: a failure midway throws with the files still there, so the next opening can try
// again.
void XvolArchiveImpl::cleanupWorkingDirectoryAfterDirtyClose()
{
    m_zipAccessor->open(READ_WRITE);
    // The lists the journal completed replace their older copies, which are not copied.
    for (const auto& [path, document] : journaledListDocuments()) {
        m_zipAccessor->writeFile(document, path);
        m_notifier.rethrowLastException();
        // Erased so that the loop below does not write the older copy over the completed list.
        m_unsavedFiles.erase(path);
    }
    for (const fs::path& path : m_unsavedFiles) {
        m_zipAccessor->writeFile(m_folderAccessor->readFile(path), path);
        m_notifier.rethrowLastException();
    }
    m_unsavedFiles.clear();
    // Both lists are now whole in the archive, so neither is waiting in the journal.
    m_imageListJournaled = false;
    m_arrayListJournaled = false;
    m_zipAccessor->close();
    m_folderAccessor.reset();
    fs::remove_all(m_workingDirectory);
}

// The folder accessor doubles as the write flag: openFile leaves it empty in READ_ONLY mode, and
// the image and array stores test it before writing.
bool XvolArchiveImpl::canWrite() const
{
    return m_folderAccessor != nullptr;
}

// Empties the object so that it can create or open another archive. Folding comes first because
// the journal, the lists and the accessors are dropped below.
void XvolArchiveImpl::closeAndCleanup()
{
    try {
        foldListsIntoWorkingDirectory();
    } catch (const std::exception& error) {
        // The journal stays, and with it the working directory: the next opening replays it.
        storageLogger()->error("{}:{} The lists of {} could not be written at closing: {}", ZV_HERE,
                               m_archivePath.string(), error.what());
    }
    // With documents still unsaved the folder stays, and collectUnsavedFiles finds them at the
    // next opening; clearing m_unsavedFiles below forgets only the list.
    if (m_unsavedFiles.empty() && !hasJournaledLists() && fs::is_directory(fs::symlink_status(m_workingDirectory)))
        fs::remove_all(m_workingDirectory);
    m_folderAccessor.reset();
    m_zipAccessor.reset();
    m_index.reset();
    m_arrayNameArray = Json::Value(Json::arrayValue);
    m_whiteLightNameArray = Json::Value(Json::arrayValue);
    m_previewNames.clear();
    m_arrayNames.clear();
    m_unsavedFiles.clear();
    m_listsJournal.reset();
    m_listsJournalFound = false;
    m_imageListJournaled = false;
    m_arrayListJournaled = false;
    m_journaledHere = false;
    m_locationsByQuickId.clear();
    m_availableArrays.clear();
    m_availableContents.clear();
    m_previewList.clear();
    m_previewListText = {};
    m_calibQualities.clear();
    // The next archive of this object is read by its own version and settings, never the closed one's.
    m_cropper.reset();
    m_fileVersion = VersionNumber::currentVersion;
}

// quickID is the key, so locations sharing one count once: emplace keeps the first. admitPreview
// and storeCompressedArray refuse identifiers missing from this map.
void XvolArchiveImpl::fillLocationsMap()
{
    for (const Location& location : m_index->setupMetadata().acquisitionSettings().locations())
        m_locationsByQuickId.emplace(location.quickID(), location);
}

void XvolArchiveImpl::makeCropper()
{
    const auto& reconstruction = m_index->reconstructionSettings();
    m_cropper = std::make_unique<framedata::FrameDataCropper>(reconstruction.targetDims().asArray(),
                                                              reconstruction.apodization().value());
}

bool XvolArchiveImpl::storeImage(const ImageIdentifier& id, const Preview& preview, bool forceUpdate)
{
    if (!admitPreview(id, forceUpdate))
        return false;
    storeEncodedPreview(id, xvol::previewEntry(preview.first, preview.second), preview.second.timepoint().value());
    return true;
}

// Only tests and logs, changing no state, so XvolArchive::storeMaxProjAndPreview can ask it before
// starting the encoding. forceUpdate lifts the refusal of a duplicate; missing write access or an
// unknown location cannot be forced.
bool XvolArchiveImpl::admitPreview(const ImageIdentifier& id, bool forceUpdate) const
{
    if (!canWrite()) {
        storageLogger()->error("{}:{} Trying to store an image while the xvol wasn't open in write. Something may be "
                               "going wrong.",
                               ZV_HERE);
        return false;
    }
    if (m_locationsByQuickId.count(id.location.quickID()) == 0) {
        storageLogger()->error("{}:{} Trying to store an image with an image identifier whose Location isn't found "
                               "in the AcquisitionSettings (quickId is {}).",
                               ZV_HERE, id.location.quickID());
        return false;
    }
    if (m_availableContents.count(id) != 0 && !forceUpdate) {
        storageLogger()->error("{}:{} Trying to insert multiple times a preview with the same identifier: "
                               "(Loc={},GSidx={},Cycle={})",
                               ZV_HERE, id.location.well().wellName(), id.index, id.cycle.value());
        return false;
    }
    return true;
}

// Expects admitPreview to have said yes: an identifier already present here therefore means a
// forced replacement. Only the picture's entry is rewritten then, as its name is in the lists
// already.
void XvolArchiveImpl::storeEncodedPreview(const ImageIdentifier& id, const QByteArray& png, Seconds timepoint)
{
    const QString name = framedata::utils::makeUniqueName(id);
    const std::string entry = name.toStdString() + xvol::PREVIEW_SUFFIX;
    if (m_availableContents.count(id) != 0) {
        storageLogger()->warn("{}:{} Trying to insert multiple times a preview with the same identifier: "
                              "(Loc={},GSidx={},Cycle={}), forceUpdate set to true, images will be replaced",
                              ZV_HERE, id.location.well().wellName(), id.index, id.cycle.value());
        m_zipAccessor->writeFile(png, entry);
        m_notifier.rethrowLastException();
        return;
    }

    m_zipAccessor->writeFile(png, entry);
    m_notifier.rethrowLastException();
    // Listed only once on disk: a failed write leaves the identifier free for a retry.
    m_availableContents.insert(id);
    // White-light pictures have a list of their own and do not enter m_previewNames here, the set
    // readImage looks in. Their list is written whole, without the journal.
    if (id.content.first == ContentType::WhiteLight) {
        m_whiteLightNameArray.append(name.toStdString());
        writeDocument(xvol::FAILURES_LIST_JSON, jsonArrayDocument(m_whiteLightNameArray));
        return;
    }
    m_previewNames.insert(name.toStdString());
    const ImageMetadata image(name, timepoint);
    m_previewList.push_back(image);
    appendPreviewListText(image);
    // Marks the list as ahead of its stored document. The journal line then records just this
    // element, which spares rewriting a list that grows with each preview.
    m_imageListJournaled = true;
    journalLine(IMAGE_LINE, propertyToByteArray(image));
}

// Serialises a copy of the list without elements and cuts it between the last empty brackets. With
// the ten-character marker found at 50, head ends at index 58 with the opening bracket and tail
// starts at 59 with the closing one.
void XvolArchiveImpl::resetPreviewListText()
{
    // The list's text is its head, the texts of its elements joined by commas, and its tail: each
    // new element is serialised once instead of the whole list on every store.
    ImageMetadataList empty(m_previewList);
    empty.clear();
    const std::string text = propertyToByteArray(empty).toStdString();
    const std::string marker = "\"value\":[]";
    const std::size_t at = text.rfind(marker);
    m_previewListText = {};
    // Without the marker, split stays false and previewListDocument() serialises the whole list
    // instead.
    if (at == std::string::npos)
        return;
    m_previewListText.split = true;
    m_previewListText.head = text.substr(0, at + marker.size() - 1);
    m_previewListText.tail = text.substr(at + marker.size() - 1);
    for (const ImageMetadata& image : m_previewList)
        appendPreviewListText(image);
}

void XvolArchiveImpl::appendPreviewListText(const ImageMetadata& image)
{
    // The comma goes before each element but the first: a, then a,b, then a,b,c.
    if (!m_previewListText.elements.empty())
        m_previewListText.elements += ',';
    m_previewListText.elements += propertyToByteArray(image).toStdString();
}

// Stands for the serialised m_previewList, so each element pushed there needs its
// appendPreviewListText() as well.
QByteArray XvolArchiveImpl::previewListDocument() const
{
    if (!m_previewListText.split)
        return propertyToByteArray(m_previewList);
    return QByteArray::fromStdString(m_previewListText.head + m_previewListText.elements + m_previewListText.tail);
}

// Makes the same checks as admitPreview, but against m_availableArrays: a frame may hold its
// preview and lack its array, and the array can then still be added. Refusals return false and
// failed writes throw.
bool XvolArchiveImpl::storeCompressedArray(const ImageIdentifier& id, const memory::ConstArray<unsigned char, 1>& bytes,
                                           const annotations::Annotations& annotations, bool forceUpdate)
{
    if (!canWrite()) {
        storageLogger()->error("{}:{} Trying to store an array while the xvol wasn't open in write. Something may be "
                               "going wrong.",
                               ZV_HERE);
        return false;
    }
    if (m_locationsByQuickId.count(id.location.quickID()) == 0) {
        storageLogger()->error("{}:{} Trying to store an image with an image identifier whose Location isn't found "
                               "in the AcquisitionSettings (quickId is {}).",
                               ZV_HERE, id.location.quickID());
        return false;
    }
    const bool present = m_availableArrays.count(id) != 0;
    if (present && !forceUpdate) {
        storageLogger()->error("{}:{} Trying to insert multiple times an array with the same identifier: "
                               "(Loc={},GSidx={},Cycle={},Content={},{})",
                               ZV_HERE, id.location.well().wellName(), id.index, id.cycle.value(),
                               static_cast<int>(id.content.first), static_cast<int>(id.content.second));
        return false;
    }

    const QByteArray data = xvol::arrayEntry(bytes, annotations);
    const QString name = framedata::utils::makeUniqueName(id);
    const std::string entry = name.toStdString() + xvol::ARRAY_SUFFIX;

    if (present) {
        storageLogger()->warn("{}:{} Trying to insert multiple times an array with the same identifier: "
                              "{}, forceUpdate set to true, the array will be replaced",
                              ZV_HERE, frameText(id));
        m_zipAccessor->writeFile(data, entry);
        m_notifier.rethrowLastException();
        return true;
    }

    m_zipAccessor->writeFile(data, entry);
    m_notifier.rethrowLastException();
    m_availableArrays.insert(id);
    m_arrayNameArray.append(name.toStdString());
    m_arrayNames.insert(name.toStdString());
    m_arrayListJournaled = true;
    journalLine(ARRAY_LINE, name.toUtf8());
    return true;
}

// Looks the name up in m_previewNames before touching the zip, so an unlisted preview gives a
// LogicError that names it. The name is handed back for the callers' own messages.
QByteArray XvolArchiveImpl::readPreviewEntry(const ImageIdentifier& id, QString& name) const
{
    name = framedata::utils::makeUniqueName(id);
    if (m_previewNames.count(name.toStdString()) == 0) {
        logAndThrow<LogicError>(ZV_HERE, "You requested a preview which is not stored within the Xvol (name would be "
                                             + name.toStdString() + ")");
    }
    return readRaw(name.toStdString() + xvol::PREVIEW_SUFFIX);
}

XvolArchiveImpl::Preview XvolArchiveImpl::readImage(const ImageIdentifier& id) const
{
    QString name;
    QByteArray png = readPreviewEntry(id, name);
    // The buffer only points at png, and the reader at the buffer, so both must outlive the
    // reading.
    QBuffer buffer(&png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "PNG");
    const QString json = reader.text(QString::fromStdString(xvol::ANNOTATIONS_TEXT_KEY));
    QImage image = reader.read();
    if (image.isNull())
        logAndThrow<RuntimeError>(ZV_HERE, "The preview " + name.toStdString() + " cannot be decoded");
    annotations::Annotations annotations = annotationsFromJson(json.toUtf8(), name.toStdString());
    // In a matching old file, cropping applies to fluorescence previews, and to RI previews only
    // while the archive holds no arrays: with a single projection stored, an RI preview comes back
    // as decoded.
    const bool oldVersion = m_fileVersion.equalTo(UNCROPPED_PREVIEWS_VERSION, VersionNumber::Patch);
    if (oldVersion && m_cropper
        && (id.content.first == ContentType::Fluo
            || (id.content.first == ContentType::RI && m_availableArrays.empty())))
        image = m_cropper->crop(image);
    return {image, annotations};
}

// Reads the PNG's text without decoding the pixels, which helps findLastTimepointLegacy() as it
// may open many previews.
annotations::Annotations XvolArchiveImpl::readAnnotations(const ImageIdentifier& id) const
{
    QString name;
    QByteArray png = readPreviewEntry(id, name);
    QBuffer buffer(&png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "PNG");
    return annotationsFromJson(reader.text(QString::fromStdString(xvol::ANNOTATIONS_TEXT_KEY)).toUtf8(),
                               name.toStdString());
}

QByteArray XvolArchiveImpl::readCompressedArray(const ImageIdentifier& id) const
{
    const std::string name = framedata::utils::makeUniqueName(id).toStdString();
    if (m_arrayNames.count(name) == 0) {
        logAndThrow<LogicError>(ZV_HERE, "You requested an array which is not stored within the Xvol (name would be "
                                             + name + ")");
    }
    return readRaw(name + xvol::ARRAY_SUFFIX);
}

// offset is the stream's length: for an entry of 1200 bytes and offset 1000 the last 200 are
// parsed. An offset past the end gives null, as does JSON that is not a group.
std::shared_ptr<GroupProperty> XvolArchiveImpl::readCompressedAnnotations(QByteArray& bytes, std::uint64_t offset) const
{
    if (offset > static_cast<std::uint64_t>(bytes.size()))
        return nullptr;
    return asGroup(byteArrayToProperty(bytes.mid(static_cast<qsizetype>(offset))));
}

// Calibration and focus share one element per cycle and location, so setting one leaves the other
// as it was.
void XvolArchiveImpl::storeCalibQuality(int cycle, const Location& location, CalibrationQuality quality)
{
    m_calibQualities.insertOrGet(cycle, location).calibQuality().setValue(calibQualityToString(quality));
    storeCalibQualities();
}

void XvolArchiveImpl::storeFocusQuality(int cycle, const Location& location, FocusQuality quality)
{
    m_calibQualities.insertOrGet(cycle, location).focusQuality().setValue(focusQualityToString(quality));
    storeCalibQualities();
}

void XvolArchiveImpl::storeCalibQualities()
{
    if (!canWrite())
        logAndThrow<LogicError>(ZV_HERE, "Cannot store calibration qualities: the xvol wasn't open in write");
    writeDocument(xvol::CALIBRATION_QUALITIES_JSON, propertyToByteArray(m_calibQualities));
}

void XvolArchiveImpl::storeLastKnownCycle(int cycle)
{
    m_index->setupMetadata().acquisitionSettings().lastKnownCycle().setValue(cycle);
    writeIndexToDisk();
}

void XvolArchiveImpl::storePauseInfo(const acquisition::PauseInformation& pause)
{
    m_index->pauses().push_back(pause);
    writeIndexToDisk();
}

// Writes the full index, so changes made so far only in memory, such as openFile's plate upgrade,
// go along.
void XvolArchiveImpl::writeIndexToDisk()
{
    if (!m_folderAccessor)
        m_folderAccessor = std::make_unique<FolderAccessor>(m_workingDirectory, &m_notifier);
    writeDocument(xvol::INDEX_JSON, propertyToByteArray(*m_index));
}

bool XvolArchiveImpl::isPreviewStored(const ImageIdentifier& id) const
{
    return m_previewNames.count(framedata::utils::makeUniqueName(id).toStdString()) != 0;
}

bool XvolArchiveImpl::isArrayStored(const ImageIdentifier& id) const
{
    return m_arrayNames.count(framedata::utils::makeUniqueName(id).toStdString()) != 0;
}

// Each calibrated and focused element must have an RI preview and a projection for each of its
// positions: four positions mean indices 0 to 3 and eight entries, a single one just index -1. The
// first gap ends the check with false; without any recorded quality there is nothing to check and
// the result is true.
bool XvolArchiveImpl::xvolIsComplete() const
{
    storageLogger()->info("{}:{} Start check if xvol complete", ZV_HERE);
    const auto& areas = m_index->setupMetadata().acquisitionSettings().areas();
    for (const CalibQualityByLocation& element : m_calibQualities) {
        const CalibrationQuality calib = calibQualityFromString(element.calibQuality().value());
        const FocusQuality focus = focusQualityFromString(element.focusQuality().value());
        // A cycle whose calibration or focus failed is not expected to have frames, so it cannot
        // make the archive incomplete.
        if (calib == CalibrationQuality::Bad || calib == CalibrationQuality::Invalid || focus == FocusQuality::Failed)
            continue;
        // An element outside every area has no area to dereference: std::out_of_range.
        const auto area = areas.areaForLocation(element.location());
        const std::size_t positions = area->gridscan().size();
        const CycleId cycle(element.cycleID().value());
        std::vector<int> indices;
        // Must match the indices frames are stored under: -1 marks a location without a gridscan.
        if (positions == 1) {
            indices.push_back(-1);
        } else {
            for (std::size_t k = 0; k < positions; ++k)
                indices.push_back(static_cast<int>(k));
        }
        for (const int index : indices) {
            const FrameIdentifier frame(cycle, element.location(), index);
            if (!isPreviewStored(xvol::riPreviewId(frame)) || !isArrayStored(xvol::maxProjId(frame)))
                return false;
        }
    }
    return true;
}

// Takes the greatest time in the preview list, so usually no picture needs opening. Empty or
// incomplete archives throw.
XvolArchiveImpl::Seconds XvolArchiveImpl::findLastTimepoint()
{
    if (m_availableContents.empty() || m_previewList.empty())
        logAndThrow<RuntimeError>(ZV_HERE, "No images. Cannot compute the last timepoint.");
    if (!xvolIsComplete())
        logAndThrow<RuntimeError>(ZV_HERE, "XVol is not complete. Cannot compute the last timepoint.");
    const ImageMetadata* newest = nullptr;
    for (const ImageMetadata& image : m_previewList) {
        if (newest == nullptr || image.timepoint().value() > newest->timepoint().value())
            newest = &image;
    }
    const double time = newest->timepoint().value().count();
    // A greatest time of zero is taken for a list without times, and the annotations in the
    // pictures are read instead. For 0, 12.5 and 7 the result is 12.5 at once.
    if (time != 0.0 || std::isnan(time))
        return Seconds(time);
    return findLastTimepointLegacy();
}

// Opens only the RI previews of the last cycle, since each costs a read from the archive: with
// cycles 0 to 3 stored, those of cycle 3 are read.
XvolArchiveImpl::Seconds XvolArchiveImpl::findLastTimepointLegacy()
{
    CycleId lastCycle(0);
    // The last cycle is found over all kinds of content; if it holds no RI preview, the result
    // stays 0.
    for (const ImageIdentifier& id : m_availableContents)
        lastCycle = std::max(lastCycle, id.cycle);
    Seconds result(0.0);
    for (const ImageIdentifier& id : m_availableContents) {
        if (id.cycle != lastCycle || id.content.first != ContentType::RI)
            continue;
        const Seconds time = readAnnotations(id).timepoint().value();
        if (time > result)
            result = time;
    }
    return result;
}

} // namespace zv::storage
