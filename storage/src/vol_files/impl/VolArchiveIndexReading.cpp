// Reading an archive's index.json and its frames' index.json files, in either form.

#include "storage/LogAndThrow.h"
#include "storage/vol_files/FrameNames.h"
#include "vol_files/impl/JournalRecordSerializer.h"
#include "vol_files/impl/VolArchiveImpl.h"
#include "storage/vol_files/mds/index/ImplAcquisitionIndex.h"
#include "storage/vol_files/mds/index/ImplFrameIndex.h"

#include <definitions/algorithm/HardwareAutofocusSettings.h>
#include <definitions/algorithm/MipSettings.h>
#include <definitions/stage/WellplateCatalogue.h>
#include <logging/Logger.h>
#include <properties/ValidationError.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <json/value.h>

#include <climits>
#include <cmath>
#include <memory>

namespace zv::storage {

namespace {

// Never gives null: content that deserializes to something other than a group fails with the path
// in the message, so callers may dereference the result at once.
std::shared_ptr<GroupProperty> storedGroup(const QByteArray& bytes, const boost::filesystem::path& where)
{
    auto group = std::dynamic_pointer_cast<GroupProperty>(JsonSerializer(bytes).deserialize());
    if (!group)
        logAndThrow<ValidationError>(ZV_HERE, "The index at " + where.generic_string() + " is not a property group");
    return group;
}

// The placeholder for no well, with INT_MAX for both well coordinates. It fills the location of an
// index built from the newer form.
Location defaultLocation()
{
    return Location(WellAddress(INT_MAX, INT_MAX, ""), Position(), 0, "location", "Location");
}

} // namespace

void VolArchiveImpl::readAcquisitionFromDiskRequiresLock()
{
    const QByteArray bytes = istreamRequiresLock("index.json");
    // Sets the journal's threshold from the start: with a 20 MiB index the journal may grow to 20
    // MiB before it is folded in, with a 1 MiB index the default floor of 8 MiB decides.
    m_indexBytes = static_cast<std::uint64_t>(bytes.size());
    dropKeptTextsRequiresLock();
    const Json::Value root = parseFromString(bytes.toStdString());
    if (!root.isObject())
        logAndThrow<RuntimeError>(ZV_HERE, "Couldn't parse index of file " + m_path.string());

    // The name is tested before the version, so an index that has both is read as the older form.
    // The convertibility test keeps asString from throwing on an object or array.
    if (root.isMember("name") && root["name"].isConvertibleTo(Json::stringValue)
        && root["name"].asString() == "acquisition_index") {
        m_mdsForm = false;
        m_index = std::make_unique<AcquisitionIndex>(*storedGroup(bytes, "index.json"), this);
        std::uint64_t position = 0;
        // The counter advances even when a time is already present, so positions stay equal to
        // places in the frame list: times 0, 5, 5, 10 give 0 to position 0, 5 to position 1 and 10
        // to position 3.
        for (const auto& description : m_index->frames())
            m_positions.try_emplace(description.time().value(), position++);
    } else if (root.isMember("version") && root["version"].isNumeric()) {
        // Set before any frame is read, because the frame reader chooses its format by this flag.
        m_mdsForm = true;
        const mds::ImplAcquisitionIndex mdsIndex(root);
        const MdsConversion::Settings settings = m_mdsConversion->settings(mdsIndex);
        m_index = std::make_unique<AcquisitionIndex>(settings.microscope, settings.acquisition, settings.algorithm,
                                                     HardwareAutofocusSettings(), AcquisitionComputables(this),
                                                     defaultLocation(), -1);
        using Date = boost::local_time::local_date_time;
        if (mdsIndex.has<Date>("acquisitionDate"))
            m_index->acquisitionDate().setValue(mdsIndex.get<Date>("acquisitionDate"));
        m_index->sarnikVersion() =
            mdsIndex.has<std::string>("sarnikVersion") ? mdsIndex.get<std::string>("sarnikVersion") : "v1.4.0";
        // Root files belong to no frame, so they are converted with time zero.
        for (const auto& file : mdsIndex.files())
            m_index->files().push_back(m_mdsConversion->toProperty(file, Seconds(0)));
        std::uint64_t position = 0;
        // The newer form lists whole milliseconds: 1500 becomes 1.5 seconds. Every frame is read
        // here, not on first use, because its description for the index is worked out from its own
        // files.
        for (const std::int64_t ms : mdsIndex.frames()) {
            const Seconds time(static_cast<double>(ms) / 1000.0);
            const FrameIndex& record = readFrameFromDiskRequiresLock(time, mdsIndex);
            m_index->frames().push_back(record.description());
            m_positions[time] = position++;
        }
    } else {
        logAndThrow<RuntimeError>(ZV_HERE, "index of file " + m_path.string() + " isn't valid.");
    }
    m_index->acquisitionSettings().wellplate() =
        stage::WellplateCatalogue::upgrade(m_index->acquisitionSettings().wellplate());
    // Replay comes last, as it looks frames up by the positions filled above and may append new
    // ones to the index.
    if (!m_mdsForm)
        replayJournalRequiresLock();
}

void VolArchiveImpl::replayJournalRequiresLock()
{
    const auto entries = m_journal->read();
    int skipped = 0;
    for (const auto& entry : entries) {
        try {
            // Decoding and the checks come before any change to the index, so a line they reject
            // leaves no empty frame behind.
            const auto group = std::dynamic_pointer_cast<GroupProperty>(JournalRecordSerializer::decode(entry.file));
            if (!group)
                logAndThrow<ValidationError>(ZV_HERE, "A journal line holds no file record");
            auto file = std::make_unique<AcquiredFile>(*group);
            // The journal is outside input like the index: its paths are checked before use.
            checkRecordPathRequiresLock(file->path().value());
            // The path itself is not needed; if the time is refused with an exception, that
            // happens before a frame is added for it.
            makeFramePath(entry.time);
            // Has to precede the next step, which may append a frame and so end the state in which
            // the index can still take its place from the first one.
            if (m_index->frames().empty())
                takePlaceOfFirstFrameRequiresLock(file->annotations().location());
            FrameIndex& record = ensureFrameInAcquisitionIndexRequiresLock(entry.time);
            // Adds without journaling, otherwise replay would append to the very journal it is
            // taking in.
            addEntryToFrameRequiresLock(entry.time, record, std::move(file));
        } catch (const std::exception& error) {
            // One bad line costs its own file only; the others are still taken in.
            ++skipped;
            logger::getLogger("Storage")->warn("{}:{} Left out a journal line of {}: {}", ZV_HERE,
                                               m_journal->path().string(), error.what());
        }
    }
    // With ten lines of which two were left out, this reports 8 of 10. The journal is not removed
    // here.
    if (!entries.empty()) {
        logger::getLogger("Storage")->info("{}:{} Took in {} of {} files from the journal {}", ZV_HERE,
                                           entries.size() - static_cast<std::size_t>(skipped), entries.size(),
                                           m_journal->path().string());
    }
}

FrameIndex& VolArchiveImpl::readFrameFromDiskRequiresLock(Seconds time,
                                                          boost::optional<mds::AcquisitionIndex> mdsIndex) const
{
    // Used in messages only; the path is made from the time itself. Rounding matters because 1.005
    // * 1000 comes out just below 1005 and would be cut to 1004.
    const long long ms = std::llround(time.count() * 1000.0);
    logger::getLogger("Storage")->trace("{}:{} reading frame at time {} from disk", ZV_HERE, ms);
    const boost::filesystem::path path = makeFramePath(time) / "index.json";
    std::unique_ptr<FrameIndex> record;
    if (m_mdsForm) {
        auto frame = mds::ImplFrameIndex::fromJson(istreamRequiresLock(path).toStdString());
        // A frame that stores no fixed annotations of its own shares the acquisition's, from which
        // its RI volumes take their mounting medium.
        if (mdsIndex && frame.annotations().fixed().keys().empty())
            frame.annotations().fixed() = mdsIndex->annotations().fixed();
        // The newer form's description is gathered from the files: each fluorescence file adds its
        // channel in file order, and with several RI volumes the last one decides the failed and
        // warning flags.
        bool hasRi = false;
        bool hasHolograms = false;
        bool failed = false;
        bool warning = false;
        FrameDescription::FluoChannelList channels;
        AcquiredFileList files;
        for (const auto& file : frame.files()) {
            const MetaDataSet& annotations = file.annotations();
            if (file.type() == FrameDataType::Fluorescence) {
                channels.push_back(SimpleProperty<std::string>(annotations.get<std::string>("channel"), "channel", ""));
            } else if (file.type() == FrameDataType::RIVolume) {
                hasRi = true;
                failed = annotations.get<bool>("failed");
                // A volume that says nothing about its quality counts as having a warning, while a
                // frame without an RI volume has none.
                warning = annotations.has("hasQualityWarning") ? annotations.get<bool>("hasQualityWarning") : true;
            } else if (file.type() == FrameDataType::HologramStack) {
                hasHolograms = true;
            }
            files.push_back(m_mdsConversion->toProperty(file, time));
        }
        // Takes the acquisition's id from the index, which must therefore exist before a frame is
        // read.
        record = std::make_unique<FrameIndex>(FrameDescription(hasRi, hasHolograms, channels, failed, warning, time),
                                              m_index->id().value(), files);
    } else {
        // Refuses an unlisted time before touching the disk. The newer form has no such test, as
        // its frames are read before their positions are entered.
        if (m_positions.count(time) == 0)
            logAndThrow<LogicError>(ZV_HERE, "No frame at time " + std::to_string(ms));
        try {
            record = std::make_unique<FrameIndex>(*storedGroup(istreamRequiresLock(path), path));
        } catch (const ValidationError& error) {
            // Names the frame as well as the key, so that one bad record can be found; the other
            // frames stay readable.
            logAndThrow<ValidationError>(ZV_HERE,
                                         "Frame record " + path.generic_string() + " can't be read: " + error.what());
        }
    }
    // A record already held for this time is kept and returned, and the one just read is dropped.
    // The reference stays valid while other frames are added, since map insertions don't move
    // elements.
    return m_frames.try_emplace(time, *record).first->second;
}

} // namespace zv::storage
