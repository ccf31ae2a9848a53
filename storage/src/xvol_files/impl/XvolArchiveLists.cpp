// The .xvol archive's lists (images, arrays, calibration qualities): their documents written and
// read back, and the journal of their changes between writes, replayed at an open.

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

// The working directory's copy wins for a name in m_unsavedFiles, because the archive then holds
// an older document or none. Other names, and reads without a folder accessor, go to the archive.
QByteArray XvolArchiveImpl::readRaw(const fs::path& path) const
{
    if (m_unsavedFiles.count(path) != 0 && m_folderAccessor)
        return m_folderAccessor->readFile(path);
    return m_zipAccessor->readFile(path);
}

void XvolArchiveImpl::writeDocument(const std::string& name, const QByteArray& content)
{
    m_folderAccessor->writeFile(content, name);
    // Entered only after the write has returned: if writeFile throws on a new name, readRaw keeps
    // asking the archive instead of a file that was never finished.
    m_unsavedFiles.insert(name);
}

// The line is the kind, one space, then the text. replayListsJournal cuts at the first space, so a
// kind must not contain one, while the text may.
void XvolArchiveImpl::journalLine(const std::string& kind, const QByteArray& text)
{
    // A line per store, written at once (a killed writer loses none) and flushed to the disk with
    // the journal's own pace: rewriting both lists on every frame cost four flushes a frame.
    m_listsJournal->appendLine(QByteArray::fromStdString(kind + ' ') + text);
    // Lets foldListsIntoWorkingDirectory do its work at close. Which lists it writes depends on
    // the two per-list flags, which are not set here.
    m_journaledHere = true;
}

// Gives no, one or two documents, the image list first. It changes no flag, so the callers clear
// the flags themselves once the documents are written.
std::vector<std::pair<fs::path, QByteArray>> XvolArchiveImpl::journaledListDocuments() const
{
    std::vector<std::pair<fs::path, QByteArray>> documents;
    if (m_imageListJournaled)
        documents.emplace_back(xvol::IMAGE_LIST_JSON, previewListDocument());
    if (m_arrayListJournaled)
        documents.emplace_back(xvol::ARRAY_LIST_JSON, jsonArrayDocument(m_arrayNameArray));
    return documents;
}

void XvolArchiveImpl::writeListsToArchive()
{
    if (hasJournaledLists()) {
        std::vector<Accessor::NamedContent> documents;
        for (auto& [path, document] : journaledListDocuments())
            documents.emplace_back(path, std::move(document));
        // Both lists or neither; then their older copies go, then the journal: a writer killed
        // in between finds every store again in the lists and the journal it leaves.
        m_zipAccessor->writeFiles(documents);
        // Has to stand before the removals below: an exception here leaves the working copies, the
        // flags and the journal as they were, so a later save can try again.
        m_notifier.rethrowLastException();
        for (const auto& [path, document] : documents) {
            // Only a name in m_unsavedFiles has a working copy to delete. Taking it out of the set
            // sends the next readRaw to the archive's new document.
            if (m_unsavedFiles.count(path) != 0) {
                m_folderAccessor->rmFile(path);
                m_unsavedFiles.erase(path);
            }
        }
        m_imageListJournaled = false;
        m_arrayListJournaled = false;
    }
    // Outside the condition on purpose of the flags: a journal whose lines are all listed already
    // sets neither flag, yet it is spent and goes here too.
    if (m_listsJournal)
        m_listsJournal->remove();
    m_journaledHere = false;
}

void XvolArchiveImpl::foldListsIntoWorkingDirectory()
{
    // A session that only replayed a journal stops here and leaves it in place, so the next
    // opening can replay the same lines.
    if (!m_journaledHere || !m_folderAccessor)
        return;
    for (const auto& [path, document] : journaledListDocuments())
        writeDocument(path.string(), document);
    m_imageListJournaled = false;
    m_arrayListJournaled = false;
    // No null check is needed, since m_journaledHere is set only after journalLine has used this
    // pointer. Removal comes after both writes, as until then the journal is the only record of
    // these stores.
    m_listsJournal->remove();
    m_journaledHere = false;
}

// Needs m_locationsByQuickId filled and the stored lists read first: names are parsed with the
// map, and lines already listed are recognised by the name sets.
void XvolArchiveImpl::replayListsJournal()
{
    if (!m_listsJournalFound)
        return;
    const std::vector<QByteArray> lines = m_listsJournal->readLines();
    int taken = 0;
    int skipped = 0;
    for (const QByteArray& line : lines) {
        // The try sits inside the loop so that an exception ends one line and not the replay.
        try {
            const qsizetype space = line.indexOf(' ');
            const std::string kind = line.left(space).toStdString();
            // For a line "K a b" the kind is "K" and the text "a b". Without a space the text is
            // empty, which the array branch refuses.
            const QByteArray text = space < 0 ? QByteArray() : line.mid(space + 1);
            if (kind == IMAGE_LINE) {
                const auto group = asGroup(byteArrayToProperty(text));
                if (!group)
                    logAndThrow<RuntimeError>(ZV_HERE, "the image line holds no record");
                const ImageMetadata image(*group);
                const std::string& name = image.imageName().value();
                // A line whose list was written before its journal went is listed already.
                if (m_previewNames.count(name) != 0)
                    continue;
                // Parsed before anything is entered, so a name that makes this throw leaves the
                // sets, the list and its text unchanged.
                const ImageIdentifier id =
                    framedata::utils::parseUniqueName(QString::fromStdString(name), m_locationsByQuickId);
                m_availableContents.insert(id);
                m_previewNames.insert(name);
                m_previewList.push_back(image);
                appendPreviewListText(image);
                // Makes writeListsToArchive write this list even if the present session appends
                // nothing to the journal.
                m_imageListJournaled = true;
            } else if (kind == ARRAY_LINE && !text.isEmpty()) {
                const std::string name = text.toStdString();
                if (m_arrayNames.count(name) != 0)
                    continue;
                const ImageIdentifier id =
                    framedata::utils::parseUniqueName(QString::fromStdString(name), m_locationsByQuickId);
                m_availableArrays.insert(id);
                // This JSON array is what gets written as the document; the two sets beside it
                // serve lookups by identifier and by name. All three must take in the same stores.
                m_arrayNameArray.append(name);
                m_arrayNames.insert(name);
                m_arrayListJournaled = true;
            } else {
                logAndThrow<RuntimeError>(ZV_HERE, "the line is of no known kind");
            }
            ++taken;
        } catch (const std::exception& error) {
            ++skipped;
            storageLogger()->warn("{}:{} Left out a line of the journal {}: {}", ZV_HERE,
                                  m_listsJournal->path().string(), error.what());
        }
    }
    // With five lines, one listed already and one unreadable, this reports 3 taken and 1 left out.
    // If every line was listed already, nothing is logged.
    if (taken > 0 || skipped > 0) {
        storageLogger()->info("{}:{} Took in {} stores from the journal {} ({} lines left out)", ZV_HERE, taken,
                              m_listsJournal->path().string(), skipped);
    }
}

namespace {

/// The JSON document of a list file, or null when its text does not parse (the callers then
/// take the other form or report the list as unreadable).
Json::Value parsedOrNull(const QByteArray& bytes)
{
    try {
        return parseFromString(bytes.toStdString());
    } catch (const std::exception&) {
        return Json::Value();
    }
}

} // namespace

void XvolArchiveImpl::readImageListJson()
{
    QByteArray bytes;
    // Only the read is guarded. A list that can be read but is not valid throws further down and
    // reaches the caller, unlike in readArrayListJson.
    try {
        bytes = readRaw(xvol::IMAGE_LIST_JSON);
    } catch (const RuntimeError&) {
        storageLogger()->warn("{}:{} No image was ever stored in {}??", ZV_HERE, m_archivePath.string());
        return;
    }
    const Json::Value document = parsedOrNull(bytes);
    ImageMetadataList list;
    // A non-empty array is the older form, plain names. An empty array goes to the other branch,
    // where it must pass as a group or is refused.
    if (document.isArray() && !document.empty()) {
        storageLogger()->warn("{}:{} Using legacy image list format.", ZV_HERE);
        for (const Json::Value& name : document) {
            if (!name.isString())
                logAndThrow<RuntimeError>(ZV_HERE, "The image list of " + m_archivePath.string() + " isn't valid.");
            // The older form has names without times, so each image gets 0.0 seconds.
            list.push_back(ImageMetadata(QString::fromStdString(name.asString()), ImageMetadata::Seconds(0.0)));
        }
    } else {
        const auto group = asGroup(byteArrayToProperty(bytes));
        if (!group)
            logAndThrow<RuntimeError>(ZV_HERE, "The image list of " + m_archivePath.string() + " isn't valid.");
        list = ImageMetadataList(*group);
    }
    // Assigned only once the whole document has been accepted, so an invalid element throws before
    // m_previewList changes. The text is then rebuilt from the new list.
    m_previewList = list;
    resetPreviewListText();
    for (const ImageMetadata& image : m_previewList) {
        const std::string& name = image.imageName().value();
        m_availableContents.insert(
            framedata::utils::parseUniqueName(QString::fromStdString(name), m_locationsByQuickId));
        // replayListsJournal checks these names to pass over images that are already listed.
        m_previewNames.insert(name);
    }
}

void XvolArchiveImpl::readArrayListJson()
{
    QByteArray bytes;
    try {
        bytes = readRaw(xvol::ARRAY_LIST_JSON);
    } catch (const RuntimeError&) {
        storageLogger()->info("{}:{} No array was ever stored in {}??", ZV_HERE, m_archivePath.string());
        return;
    }
    const Json::Value document = parsedOrNull(bytes);
    // An unreadable array list is logged and left out, and the opening goes on without it, whereas
    // an invalid image list throws.
    if (!document.isArray()) {
        storageLogger()->error("{}:{} Unable to read array data??", ZV_HERE);
        return;
    }
    // Checks every element before any member changes: ["a", 3, "b"] is refused whole, and neither
    // "a" nor "b" is entered.
    for (const Json::Value& element : document) {
        if (!element.isString()) {
            storageLogger()->error("{}:{} Unable to read array data??", ZV_HERE);
            return;
        }
    }
    m_arrayNameArray = document;
    for (const Json::Value& element : document) {
        const std::string name = element.asString();
        m_availableArrays.insert(framedata::utils::parseUniqueName(QString::fromStdString(name), m_locationsByQuickId));
        m_arrayNames.insert(name);
    }
}

void XvolArchiveImpl::readCalibrationQualitiesJson()
{
    // The guard covers the parsing as well as the read, so a document that is not a group also
    // ends in the warning below, and m_calibQualities keeps what it held.
    try {
        const auto group = asGroup(byteArrayToProperty(readRaw(xvol::CALIBRATION_QUALITIES_JSON)));
        if (!group)
            logAndThrow<RuntimeError>(ZV_HERE,
                                      "The calibration qualities of " + m_archivePath.string() + " aren't valid.");
        m_calibQualities = CalibQualitiesList(*group);
    } catch (const RuntimeError&) {
        storageLogger()->warn("{}:{} No Calibration qualities were ever stored in {}. This will happen for files "
                              "between beta1 and beta2",
                              ZV_HERE, m_archivePath.string());
    }
}

} // namespace zv::storage
