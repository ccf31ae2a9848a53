// Recording an archive's frame files: the file written, its entry in the frame's record, the
// frame's description in the root index, the journal line.

#include "VolArchiveEntryTextMaker.h"
#include "VolArchiveParts.h"

#include "storage/LogAndThrow.h"
#include "storage/accessors/ZipAccessor.h"
#include "storage/vol_files/FrameNames.h"
#include "vol_files/impl/VolArchiveImpl.h"

#include <framestore/FrameDataType.h>
#include <framestore/annotations/Annotations.h>
#include <framestore/annotations/FluoAnnotations.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace zv::storage {

using vol_archive::storageLogger;

namespace {

std::string channelOf(const AcquiredFile& file)
{
    return FluoAnnotations(file.annotations()).params().channel().value();
}

bool isType(const AcquiredFile& file, FrameDataType type)
{
    return file.frameDataType().value() == StringToFrameDataType(type);
}

// The channels of the frame's fluorescence files, each once, in file order.
FrameDescription::FluoChannelList channelsOf(const AcquiredFileList& files)
{
    FrameDescription::FluoChannelList channels;
    std::vector<std::string> seen;
    for (const auto& file : files) {
        if (!isType(file, FrameDataType::Fluorescence))
            continue;
        const std::string channel = channelOf(file);
        if (std::find(seen.begin(), seen.end(), channel) != seen.end())
            continue;
        seen.push_back(channel);
        channels.push_back(SimpleProperty<std::string>(channel, "channel", ""));
    }
    return channels;
}

void addChannel(FrameDescription& description, const std::string& channel)
{
    for (const auto& existing : description.fluoChannels()) {
        if (existing.value() == channel)
            return;
    }
    description.fluoChannels().push_back(SimpleProperty<std::string>(channel, "channel", ""));
}

// A whole name: the caller's, or a fresh UUID text, with the format's extension.
std::string fileNameFor(std::string name, SerializeFormat::format_t format)
{
    if (name.empty()) {
        boost::uuids::random_generator generator;
        name = boost::uuids::to_string(generator());
    }
    boost::filesystem::path path(name);
    path.replace_extension();
    return path.generic_string() + "." + SerializeFormat::extension(format);
}

// Lists the file once: an entry with the same path (the same bytes, written again) is replaced
// where it stands. The new entry itself joins the list; no entry is copied (assigning the list
// would copy every entry). Gives the entry as listed.
std::shared_ptr<const Property> putEntry(AcquiredFileList& files, std::unique_ptr<AcquiredFile> file)
{
    GroupProperty::Children children = files.value();
    for (auto& child : children) {
        const auto* listed = dynamic_cast<const AcquiredFile*>(child.get());
        if (listed != nullptr && listed->path().value() == file->path().value()) {
            child = std::move(file);
            std::shared_ptr<const Property> entry = child;
            files.GroupProperty::setValue(children);
            return entry;
        }
    }
    files.push_back(std::move(file));
    return files.value().back();
}

long long milliseconds(std::chrono::duration<double> time)
{
    return std::llround(time.count() * 1000.0);
}

} // namespace

void VolArchiveImpl::putDataLocking(const SerializableData& data, bool processed, bool atRoot,
                                    SerializeFormat::format_t format, std::string fileName)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_unsaved)
            logAndThrow<RuntimeError>(ZV_HERE, "Archive not created yet");
        if (isOpenInReadOnlyRequiresLock())
            logAndThrow<LogicError>(ZV_HERE, "Archive \"" + m_path.generic_string() + "\" was opened read-only");
    }
    const FrameDataType type = data.type();
    if (type == FrameDataType::RIVolume && format == SerializeFormat::TIFF)
        format = SerializeFormat::TIFF16;
    const std::string name = fileNameFor(std::move(fileName), format);
    auto entry = std::make_unique<AcquiredFile>(StringToFrameDataType(type), SerializeFormat::formatToString(format),
                                                name, AcquiredFile::RELATIVE, data.annotations(), processed);
    QByteArray bytes = data.serialize(format);
    const Seconds time = data.annotations().timepoint().value();
    const boost::filesystem::path path = atRoot ? boost::filesystem::path(name) : makeFramePath(time) / name;

    std::lock_guard lock(m_mutex);
    // The archive may have been closed while the data was serialized.
    if (!m_unsaved || !m_index)
        logAndThrow<RuntimeError>(ZV_HERE, "Archive not created yet");
    // A volume reconstructed from holograms of a calibration graded below high carries the
    // quality warning in its record, whatever the reconstruction itself found.
    annotations::Annotations& record = entry->annotations();
    if (type == FrameDataType::RIVolume && record.hasChild("has_quality_warning")
        && calibratedBelowHighRequiresLock(record)) {
        if (const auto warning = std::dynamic_pointer_cast<annotations::BoolProperty>(record.at("has_quality_warning")))
            warning->setValue(true);
    }
    Accessor* store = getAccessorToAddFile(path, type == FrameDataType::HologramStack);
    if (const auto log = storageLogger(); log->should_log(spdlog::level::debug))
        log->debug("{}:{} Writing {} into {}", ZV_HERE, path.generic_string(), store->path().string());
    const auto size = bytes.size();
    store->writeFile(std::move(bytes), path);
    // A file whose write failed (a full disk) is never recorded: the caller gets the error.
    m_notifier->rethrowLastException();
    if (const auto log = storageLogger(); log->should_log(spdlog::level::debug))
        log->debug("{}:{} Wrote {} into {} ({} bytes)", ZV_HERE, path.generic_string(), store->path().string(), size);
    if (atRoot) {
        putEntry(m_index->files(), std::move(entry));
        m_indexUnwritten = true;
        writeIndexesRequiresLock();
    } else {
        recordFrameFileRequiresLock(time, std::move(entry));
    }
}

bool VolArchiveImpl::hasFileLocking(FrameDataType type, Seconds time) const
{
    std::lock_guard lock(m_mutex);
    if (m_positions.count(time) == 0)
        return false;
    for (const auto& file : frameRequiresLock(time).files()) {
        if (isType(file, type) && !file.processed().value())
            return true;
    }
    return false;
}

AcquiredFile VolArchiveImpl::defaultFileLocking(FrameDataType type, Seconds time) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& file : frameRequiresLock(time).files()) {
        if (isType(file, type) && !file.processed().value())
            return file;
    }
    logAndThrow<LogicError>(ZV_HERE,
                            "no file of type " + StringToFrameDataType(type) + " found at time " + makeFrameName(time));
}

FramesContentMap VolArchiveImpl::framesContentLocking() const
{
    std::lock_guard lock(m_mutex);
    if (!m_index)
        logAndThrow<RuntimeError>(ZV_HERE, "Index not created yet");
    return m_index->frames();
}

FrameIndex& VolArchiveImpl::frameRequiresLock(Seconds time) const
{
    const auto found = m_frames.find(time);
    if (found != m_frames.end())
        return found->second;
    return readFrameFromDiskRequiresLock(time, boost::none);
}

FrameIndex& VolArchiveImpl::ensureFrameInAcquisitionIndexRequiresLock(Seconds time)
{
    // A frame already in the index keeps its stored files: its record is read before anything is
    // added to it, and no second description is appended.
    if (m_positions.count(time) > 0)
        return frameRequiresLock(time);
    const auto found = m_frames.find(time);
    if (found != m_frames.end())
        return found->second;
    handOverFrameMovedOnFromRequiresLock();
    m_lastNewFrame = time;
    const FrameDescription description(time);
    auto& record = m_frames.try_emplace(time, description, m_index->id().value()).first->second;
    const auto position = static_cast<std::uint64_t>(m_index->frames().size());
    m_index->frames().push_back(description);
    m_positions[time] = position;
    m_unwrittenFrames.insert(time);
    m_indexUnwritten = true;
    return record;
}

std::shared_ptr<const Property> VolArchiveImpl::addEntryToFrameRequiresLock(Seconds time, FrameIndex& record,
                                                                            std::unique_ptr<AcquiredFile> file)
{
    const AcquiredFile& added = *file;
    std::shared_ptr<const Property> entry = putEntry(record.files(), std::move(file));
    m_index->computables().clear();
    addFileToFrameRequiresLock(record, added);
    m_unwrittenFrames.insert(time);
    m_indexUnwritten = true;
    return entry;
}

void VolArchiveImpl::handOverFrameMovedOnFromRequiresLock()
{
    if (!m_lastNewFrame || !m_entryTextMaker || m_unwrittenFrames.count(*m_lastNewFrame) == 0
        || dynamic_cast<ZipAccessor*>(&mainStore()) == nullptr)
        return;
    const auto found = m_frames.find(*m_lastNewFrame);
    if (found == m_frames.end())
        return;
    const FrameIndex& record = found->second;
    // A copy that shares the entries: the description and the identifier are copied.
    auto copy = std::make_shared<FrameIndex>(record.description(), record.acquisitionId().value());
    copy->files().GroupProperty::setValue(record.files().value());
    m_entryTextMaker->addRecord(*m_lastNewFrame, std::move(copy));
}

void VolArchiveImpl::takePlaceOfFirstFrameRequiresLock(const Location& frame)
{
    // An acquisition without locations (a single shot, a time lapse where the stage stands) makes
    // its archive at the placeholder of no well, at the origin, before the stage has said where
    // it is; its frames carry the stage's own place. The archive is where its first frame was
    // taken. Only the position changes: the well and the number, which find the archive's frames,
    // stay, and a location of a well (an .xvol's) stays as it was planned.
    Location& stored = m_index->location();
    const Position& at = stored.centerOffset();
    const bool atOrigin =
        at.coord(Axis::X).count() == 0.0 && at.coord(Axis::Y).count() == 0.0 && at.coord(Axis::Z).count() == 0.0;
    if (stored.well().isValid() || !atOrigin || frame.quickID() != stored.quickID())
        return;
    stored.centerOffset() = frame.centerOffset();
    m_indexUnwritten = true;
}

void VolArchiveImpl::recordFrameFileRequiresLock(Seconds time, std::unique_ptr<AcquiredFile> file)
{
    if (m_index->frames().empty())
        takePlaceOfFirstFrameRequiresLock(file->annotations().location());
    FrameIndex& record = ensureFrameInAcquisitionIndexRequiresLock(time);
    std::shared_ptr<const Property> entry = addEntryToFrameRequiresLock(time, record, std::move(file));
    // The description's text costs more than the rest of recording a file: made only when wanted.
    if (const auto log = storageLogger(); log->should_log(spdlog::level::trace))
        log->trace("{}:{} frame description: {}", ZV_HERE, record.description().str());
    m_journal->append(time, *entry);
    if (!m_entryTextMaker)
        m_entryTextMaker = std::make_unique<EntryTextMaker>();
    m_entryTextMaker->add(time, std::move(entry));
    if (m_journal->size() > std::max(m_journalFloor, m_indexBytes))
        writeIndexesRequiresLock();
}

void VolArchiveImpl::addFileToFrameRequiresLock(FrameIndex& record, const AcquiredFile& file)
{
    const Seconds time = record.description().time().value();
    if (const auto log = storageLogger(); log->should_log(spdlog::level::trace)) {
        log->trace("{}:{} Adding file of type {} to frame at time {}", ZV_HERE, file.frameDataType().value(),
                   milliseconds(time));
    }
    FrameDescription& listed = m_index->frames()[m_positions.at(time)];
    const FrameDataType type = FrameDataTypeFromString(file.frameDataType().value());
    for (FrameDescription* description : {&listed, &record.description()}) {
        if (type == FrameDataType::HologramStack)
            description->hasHolograms() = true;
        else if (type == FrameDataType::RIVolume)
            description->hasRiVol() = true;
        else if (type == FrameDataType::Fluorescence)
            addChannel(*description, channelOf(file));
    }
}

void VolArchiveImpl::removeFileFromFrameRequiresLock(Seconds time, const AcquiredFile& file)
{
    storageLogger()->trace("{}:{} removing file of type {} from frame at time {}", ZV_HERE,
                           file.frameDataType().value(), milliseconds(time));
    FrameDescription& listed = m_index->frames()[m_positions.at(time)];
    const FrameDataType type = FrameDataTypeFromString(file.frameDataType().value());
    const auto found = m_frames.find(time);
    const auto apply = [&](FrameDescription& description) {
        if (type == FrameDataType::HologramStack)
            description.hasHolograms() = false;
        else if (type == FrameDataType::RIVolume)
            description.hasRiVol() = false;
        else if (type == FrameDataType::Fluorescence)
            description.fluoChannels() =
                found != m_frames.end() ? channelsOf(found->second.files()) : FrameDescription::FluoChannelList();
    };
    apply(listed);
    if (found != m_frames.end())
        apply(found->second.description());
}

FramesContentMap VolArchiveImpl::framesContent()
{
    return framesContentLocking();
}

const FrameDescription& VolArchiveImpl::framesContent(Seconds time) const
{
    if (!m_index)
        logAndThrow<RuntimeError>(ZV_HERE, "Index not created yet");
    std::lock_guard lock(m_mutex);
    if (m_positions.empty())
        logAndThrow<RuntimeError>(ZV_HERE, "FramesIndexes empty");
    const auto position = m_positions.at(time);
    if (position >= m_index->frames().size())
        throw std::out_of_range("frame position beyond the frame list");
    return m_index->frames()[position];
}

std::uint64_t VolArchiveImpl::frameCount() const
{
    std::lock_guard lock(m_mutex);
    return m_index ? m_index->frames().size() : 0;
}

} // namespace zv::storage
