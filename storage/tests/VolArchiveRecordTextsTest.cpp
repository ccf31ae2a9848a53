// The frame records and the root index an archive writes are made from the kept texts of the
// entries and descriptions that did not change: what reaches the store is, byte for byte, the
// text of the whole record and of the whole index serialized afresh, whatever happened to them
// in between.

#include <storage/testing/VolArchiveFixtures.h>
#include <storage/testing/ZipReaders.h>

#include <storage/vol_files/FrameNames.h>
#include <storage/vol_files/VolArchive.h>
#include "vol_files/impl/VolArchiveImpl.h"

#include <logging/Logger.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/JsonSerializer.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using zv::storage::AcquiredFile;
using zv::storage::VolArchive;
using zv::test::Seconds;
namespace fs = std::filesystem;
namespace framedata = zv::framedata;

// Stream buffer iterators take the bytes as they are, white space included, which a byte for byte
// comparison needs. A file that cannot be opened gives an empty string.
std::string fileText(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

// A volume whose mounting medium's name needs escaping: quotes, a backslash, a tab, characters
// beyond ASCII and beyond the basic plane.
framedata::RIVol volumeInMedium(Seconds time, const std::string& medium)
{
    const framedata::RIVol::Dimensions dims{2, 3, 4};
    // 24 is 2 * 3 * 4 from the dimensions above; a change to one needs the other changed too. The
    // values run from 1.34 to 1.386.
    auto data = std::make_unique<float[]>(24);
    for (int i = 0; i < 24; ++i)
        data[i] = 1.34f + 0.002f * static_cast<float>(i);
    const zv::annotations::RIVol annot(
        zv::annotations::RIVol::VoxelSize(zv::Distance(1e-7), zv::Distance(1.5e-7), zv::Distance(2e-7)), 2, medium,
        zv::RIType(1.331), zv::RIType(1.33), zv::RIType(1.42), false, false, 90, 100.0, zv::test::baseAt(time));
    return framedata::RIVol(dims, std::move(data), annot);
}

// Puts three files into the frame: a volume, a fluorescence image and a hologram stack. Cases can
// thus remove files()[1] and still leave a record with entries in it. The second argument of the
// volume depends on the time (0.002 for 2 s), so the frames are not all given the same volume.
void putFrame(VolArchive& archive, double time)
{
    archive.putFrameData(zv::test::riVolume(Seconds(time), static_cast<float>(time) * 0.001f), false,
                         SerializeFormat::RAW, "ri");
    archive.putFrameData(zv::test::fluoImage(Seconds(time), zv::FluoChannel::GFP), false, SerializeFormat::TIFF, "gfp");
    archive.putFrameData(zv::test::holoStack(Seconds(time)), false, SerializeFormat::RAW, "holo");
}

// Runs the same checks on both kinds of store. The parameter is the archive's file name, and its
// extension tells the checks which kind to read back.
class RecordTexts : public ::testing::TestWithParam<const char*>
{
protected:
    fs::path archivePath() const { return m_dir.path() / GetParam(); }
    // "acq.vol" has the extension .vol and is read as a zip; "acq" has none and is read as a
    // folder tree.
    bool isZip() const { return archivePath().extension() == ".vol"; }

    // Every frame record and the root index as stored, against the whole property texts of the
    // records and the index the archive holds.
    void expectStoredAsWholeTexts(VolArchive& archive) const
    {
        // Keyed by the path inside the archive with forward slashes, such as
        // 0000002000/index.json, so that the lookups below are the same for both stores.
        std::map<std::string, std::string> stored;
        if (isZip()) {
            stored = zv::test::libzipContents(archivePath());
        } else {
            // Picks up just the files named index.json, at the root and in the frame folders; the
            // data files are not read.
            for (const auto& entry : fs::recursive_directory_iterator(archivePath())) {
                if (entry.is_regular_file() && entry.path().filename() == "index.json")
                    stored[entry.path().lexically_relative(archivePath()).generic_string()] = fileText(entry.path());
            }
        }
        // A failed ASSERT leaves this helper only, and before at() could throw for a missing key.
        // The steps of the case go on afterwards.
        ASSERT_EQ(stored.count("index.json"), 1U);
        // The expected text is made from what the archive holds at this moment, so this comparison
        // holds only right after a write, with no change still waiting.
        EXPECT_EQ(stored.at("index.json"), zv::propertyToByteArray(archive.index()).toStdString());
        const auto frames = archive.framesContent();
        for (const auto& description : frames) {
            const Seconds time = description.time().value();
            SCOPED_TRACE(time.count());
            const std::string name = zv::storage::makeFramePath(time).generic_string() + "/index.json";
            ASSERT_EQ(stored.count(name), 1U);
            EXPECT_EQ(stored.at(name), zv::propertyToByteArray(archive.frameIndex(time)).toStdString());
        }
    }

    // One directory serves all cases of a run, which is why the test clears the archive path
    // before each of them.
    zv::test::TemporaryDir m_dir;
    // A member, so that it is in force from before the archive is created until after it is
    // closed.
    zv::test::HologramSaving m_saveHolograms{true};
};

// One history of writes to an archive. The steps have to call saved before they change anything
// more, since the check compares the store with the archive's present state.
struct Case
{
    const char* name;
    // Writes into the archive; calls saved after each save it makes.
    std::function<void(VolArchive& archive, const std::function<void()>& saved, const fs::path& path)> steps;
};

// Built on the first call and then shared by the runs for both stores. The steps capture nothing,
// so one run leaves no state behind in them for the next.
const std::vector<Case>& cases()
{
    static const std::vector<Case> all{
        {"several frames",
         [](VolArchive& archive, const std::function<void()>& saved, const fs::path&) {
             for (const double time : {0.0, 2.0, 4.5, 6.25})
                 putFrame(archive, time);
             // Goes back to the second of four frames, so a record grows after later frames have
             // been started.
             archive.putFrameData(zv::test::fluoImage(Seconds(2.0), zv::FluoChannel::DAPI), false,
                                  SerializeFormat::TIFF, "dapi");
             archive.save(nullptr);
             saved();
         }},
        {"more files after a save",
         [](VolArchive& archive, const std::function<void()>& saved, const fs::path&) {
             putFrame(archive, 0.0);
             putFrame(archive, 2.0);
             archive.save(nullptr);
             saved();
             // The record of frame 0 is already in the store from the first save; the added file
             // means it has to be written anew with four entries.
             archive.putFrameData(zv::test::fluoImage(Seconds(0.0), zv::FluoChannel::RFP), false, SerializeFormat::TIFF,
                                  "rfp");
             putFrame(archive, 4.0);
             archive.save(nullptr);
             saved();
         }},
        {"a changed frame record",
         [](VolArchive& archive, const std::function<void()>& saved, const fs::path&) {
             for (const double time : {0.0, 2.0, 4.0})
                 putFrame(archive, time);
             archive.save(nullptr);
             saved();
             // A copy of the record, changed and then handed back through updateFrameIndex. The
             // file put after that must join the changed record, so the stored text has to show
             // both the flag and the new entry.
             auto record = archive.frameIndex(Seconds(2.0));
             record.description().reconstructionFailed() = true;
             archive.updateFrameIndex(record);
             archive.putFrameData(zv::test::fluoImage(Seconds(2.0), zv::FluoChannel::OFP), false, SerializeFormat::TIFF,
                                  "ofp");
             archive.save(nullptr);
             saved();
         }},
        {"a changed frame record its caller changes again",
         [](VolArchive& archive, const std::function<void()>& saved, const fs::path&) {
             putFrame(archive, 0.0);
             putFrame(archive, 2.0);
             archive.save(nullptr);
             saved();
             auto record = archive.frameIndex(Seconds(0.0));
             record.description().reconstructionWarning() = true;
             archive.updateFrameIndex(record);
             // The record is copied in: the caller changing its own afterwards changes nothing here.
             record.files()[0].processed() = true;
             archive.putFrameData(zv::test::fluoImage(Seconds(0.0), zv::FluoChannel::OFP), false, SerializeFormat::TIFF,
                                  "ofp");
             archive.save(nullptr);
             saved();
             // Shows that the comparison was made with the right state: the archive's own entry
             // still says false, although the caller's copy says true.
             EXPECT_FALSE(archive.frameIndex(Seconds(0.0)).files()[0].processed().value());
         }},
        {"the index changed in place",
         [](VolArchive& archive, const std::function<void()>& saved, const fs::path&) {
             putFrame(archive, 0.0);
             putFrame(archive, 2.0);
             archive.save(nullptr);
             saved();
             // As a script's view of the index changes it, between the archive's own writes.
             auto& index = const_cast<zv::storage::AcquisitionIndex&>(archive.index());
             index.frames()[1].reconstructionFailed() = true;
             const AcquiredFile notes("postprocessing", "json", "notes.json", AcquiredFile::RELATIVE,
                                      zv::annotations::Annotations(Seconds(0.0)), false);
             archive.putRawFile(notes, "{\"a\": 1}");
             archive.save(nullptr);
             saved();
         }},
        {"a removed frame file",
         [](VolArchive& archive, const std::function<void()>& saved, const fs::path&) {
             for (const double time : {0.0, 2.0, 4.0})
                 putFrame(archive, time);
             archive.putFrameData(zv::test::fluoImage(Seconds(2.0), zv::FluoChannel::DAPI), false,
                                  SerializeFormat::TIFF, "dapi");
             archive.save(nullptr);
             saved();
             // Copies the list, so the entry passed to the removal does not belong to the list
             // being shortened.
             const auto files = archive.frameIndex(Seconds(2.0)).files();
             archive.removeFrameData(files[1]);
             // One removal takes an entry from the middle of a record and this one takes the
             // first, so the remaining entries are joined both ways.
             archive.removeFrameData(archive.frameIndex(Seconds(4.0)).files()[0]);
             archive.save(nullptr);
             saved();
         }},
        {"a file written again under its name",
         [](VolArchive& archive, const std::function<void()>& saved, const fs::path&) {
             putFrame(archive, 0.0);
             archive.save(nullptr);
             saved();
             // Same frame, format and name as the volume putFrame wrote, but other content: the
             // text kept for the entry saved before must not be used again for this one.
             archive.putFrameData(zv::test::riVolume(Seconds(0.0), 0.05f), true, SerializeFormat::RAW, "ri");
             archive.save(nullptr);
             saved();
         }},
        {"records folded in while frames grow",
         [](VolArchive& archive, const std::function<void()>& saved, const fs::path&) {
             // Set before the first file is put, so the folding can take place during all the
             // rounds and not just at the save.
             archive.engine().setJournalFloor(0);
             // Each round returns to frame 0 after reaching frame 3, so every record grows again
             // once later ones exist. The names ri0, ri1 and ri2 differ, which leaves three files
             // in each of the four frames.
             for (int round = 0; round < 3; ++round) {
                 for (const double time : {0.0, 1.0, 2.0, 3.0})
                     archive.putFrameData(zv::test::riVolume(Seconds(time), 0.01f * static_cast<float>(round)), false,
                                          SerializeFormat::RAW, "ri" + std::to_string(round));
             }
             archive.save(nullptr);
             saved();
         }},
        {"entry texts made aside while frames grow",
         [](VolArchive& archive, const std::function<void()>& saved, const fs::path&) {
             // Enough files that the writer's worker makes the texts of most of them before the
             // save; some of those entries are then replaced or removed.
             for (int frame = 0; frame < 14; ++frame)
                 putFrame(archive, 1.5 * frame);
             // Without this wait the replacements and removals could overtake the worker, and
             // whether a ready text is dropped would depend on timing.
             archive.engine().awaitEntryTexts();
             archive.putFrameData(zv::test::riVolume(Seconds(3.0), 0.07f), true, SerializeFormat::RAW, "ri");
             archive.removeFrameData(archive.frameIndex(Seconds(6.0)).files()[1]);
             archive.putFrameData(zv::test::fluoImage(Seconds(4.5), zv::FluoChannel::DAPI), false,
                                  SerializeFormat::TIFF, "dapi");
             archive.save(nullptr);
             saved();
             // A second pass over frames 0 to 7, now with stored records behind them: each gets
             // one new entry and one replaced entry. The volume at 3.0 s is thereby replaced for
             // the second time.
             for (int frame = 0; frame < 8; ++frame) {
                 archive.putFrameData(zv::test::fluoImage(Seconds(1.5 * frame), zv::FluoChannel::RFP), false,
                                      SerializeFormat::TIFF, "rfp");
                 archive.putFrameData(zv::test::riVolume(Seconds(1.5 * frame), 0.09f), true, SerializeFormat::RAW,
                                      "ri");
             }
             putFrame(archive, 30.0);
             // Waits again, so the second save also starts with the worker's texts finished.
             archive.engine().awaitEntryTexts();
             archive.save(nullptr);
             saved();
         }},
        {"records made ahead while frames go on, some changed after",
         [](VolArchive& archive, const std::function<void()>& saved, const fs::path& path) {
             // The worker makes the whole record of every frame the acquisition has moved on
             // from; a record changed after that is made again at the writing.
             zv::test::LogCapture log;
             // The number of records made ahead is read from the log, so the level is lowered to
             // debug for this case and the previous one kept to be put back.
             const auto storageLogger = zv::logger::getLogger("Storage");
             const auto level = storageLogger->level();
             storageLogger->set_level(spdlog::level::debug);
             // Frames 0 to 19 at 0 s to 23.75 s. The times used below, 1.25, 2.5, 5.0, 6.25 and
             // 7.5, are frames 1, 2, 4, 5 and 6, all well behind the last one, so their records
             // can have been made ahead.
             for (int frame = 0; frame < 20; ++frame)
                 putFrame(archive, 1.25 * frame);
             // The changes have to come after the records are made; otherwise there would be
             // nothing outdated to make again.
             archive.engine().awaitEntryTexts();
             // Made ahead, then: a file written again under its name, a file removed, a
             // description changed, a file added, a record set back to what it was made of.
             archive.putFrameData(zv::test::riVolume(Seconds(2.5), 0.07f), false, SerializeFormat::RAW, "ri");
             archive.removeFrameData(archive.frameIndex(Seconds(5.0)).files()[1]);
             auto record = archive.frameIndex(Seconds(6.25));
             record.description().reconstructionWarning() = true;
             archive.updateFrameIndex(record);
             archive.putFrameData(zv::test::fluoImage(Seconds(7.5), zv::FluoChannel::DAPI), false,
                                  SerializeFormat::TIFF, "dapi");
             const auto unchanged = archive.frameIndex(Seconds(1.25));
             archive.updateFrameIndex(unchanged);
             archive.save(nullptr);
             saved();
             // The journal folded into the records while the acquisition goes on.
             archive.engine().setJournalFloor(0);
             // Frames 20 to 29 at 25 s to 36.25 s. The RFP image at 30.0 s then falls on frame 24,
             // which the acquisition has already left.
             for (int frame = 20; frame < 30; ++frame)
                 putFrame(archive, 1.25 * frame);
             archive.engine().awaitEntryTexts();
             archive.putFrameData(zv::test::fluoImage(Seconds(30.0), zv::FluoChannel::RFP), false,
                                  SerializeFormat::TIFF, "rfp");
             archive.save(nullptr);
             saved();
             // Put back before the ASSERT below, which on failure returns from these steps and
             // would leave the logger at debug for the cases that follow.
             storageLogger->set_level(level);
             // A folder archive writes its records as they come: nothing is compressed ahead.
             const bool zip = fs::path(path).extension() == ".vol";
             const auto written = log.matching("of them made ahead");
             ASSERT_FALSE(written.empty());
             std::size_t ahead = 0;
             for (const auto& line : written) {
                 // Cuts out the number between the last ", " and the phrase. In "40 records, 12 of
                 // them made ahead" the comma is at 10 and the phrase at 14, so two characters
                 // from position 12 give 12. The counts of all matching lines are added up.
                 const auto end = line.text.find(" of them made ahead");
                 const auto start = line.text.rfind(", ", end);
                 ahead += std::stoul(line.text.substr(start + 2, end - start - 2));
             }
             // A lower bound and not an exact count, as records changed after they were made ahead
             // are made again at the writing.
             if (zip)
                 EXPECT_GT(ahead, 10U);
             else
                 EXPECT_EQ(ahead, 0U);
         }},
        {"the index's other members changed between removals",
         [](VolArchive& archive, const std::function<void()>& saved, const fs::path&) {
             for (const double time : {0.0, 2.0, 4.0, 6.0})
                 putFrame(archive, time);
             archive.save(nullptr);
             saved();
             // Each removal writes the root index: a member changed in place since the last one
             // (as a script's view of the index changes it) is written as it is now, and one set
             // back to what it was is written back too.
             archive.removeFrameData(archive.frameIndex(Seconds(0.0)).files()[1]);
             // No save comes before this check, nor before the next three: a removal alone must
             // bring the store up to date.
             saved();
             auto& index = const_cast<zv::storage::AcquisitionIndex&>(archive.index());
             // A copy of the text, since the member itself is overwritten on the next line and the
             // old value is needed later to set it back.
             const std::string version = index.sarnikVersion().value();
             index.sarnikVersion() = "9.9.9";
             index.gridscanIndex().setValue(7);
             archive.removeFrameData(archive.frameIndex(Seconds(2.0)).files()[1]);
             saved();
             index.sarnikVersion() = version;
             archive.removeFrameData(archive.frameIndex(Seconds(4.0)).files()[1]);
             saved();
             index.gridscanIndex().setValue(8);
             // Position 3 is the frame at 6 s, the one that loses a file next, so its description
             // and its record change within a single write.
             index.frames()[3].reconstructionWarning() = true;
             archive.removeFrameData(archive.frameIndex(Seconds(6.0)).files()[0]);
             saved();
             // Nothing has changed since the last removal; this checks that a save on top of it
             // leaves the same texts in the store.
             archive.save(nullptr);
             saved();
         }},
        {"files at the root between frames",
         [](VolArchive& archive, const std::function<void()>& saved, const fs::path&) {
             putFrame(archive, 0.0);
             const AcquiredFile notes("postprocessing", "json", "notes.json", AcquiredFile::RELATIVE,
                                      zv::annotations::Annotations(Seconds(0.0)), false);
             // A raw file goes to the root and not into a frame, so the root index gains an entry
             // of its own between two changes to frame 0.
             archive.putRawFile(notes, "{\"a\": 1}");
             archive.putFrameData(zv::test::fluoImage(Seconds(0.0), zv::FluoChannel::DAPI), false,
                                  SerializeFormat::TIFF, "dapi");
             putFrame(archive, 3.0);
             const AcquiredFile more("postprocessing", "json", "more.json", AcquiredFile::RELATIVE,
                                     zv::annotations::Annotations(Seconds(0.0)), false);
             archive.putRawFile(more, "{\"b\": 2}");
             archive.save(nullptr);
             saved();
         }},
        {"a replaced index",
         [](VolArchive& archive, const std::function<void()>& saved, const fs::path&) {
             putFrame(archive, 0.0);
             putFrame(archive, 2.0);
             archive.save(nullptr);
             saved();
             // Works on a copy and replaces the index as a whole. Texts kept from the old index no
             // longer fit the second description or the version, and the frame put afterwards has
             // to be added to the new index.
             zv::storage::AcquisitionIndex index = archive.index();
             index.frames()[1].reconstructionWarning() = true;
             index.sarnikVersion() = "9.9.9";
             archive.updateIndex(index);
             putFrame(archive, 4.0);
             archive.save(nullptr);
             saved();
         }},
        {"text to escape",
         [](VolArchive& archive, const std::function<void()>& saved, const fs::path&) {
             // A hex escape in a literal runs on to the first character that is no hex digit. The
             // letters after the escapes here (g and r) end them; a letter from a to f would be
             // taken into the number.
             archive.putFrameData(volumeInMedium(Seconds(0.0), "water \"d\xC3\xA9gaz\xC3\xA9\" \\ \t \xF0\x9F\x94\xAC"),
                                  false, SerializeFormat::RAW, "ri");
             archive.putFrameData(volumeInMedium(Seconds(1.0), "glyc\xC3\xA9rol"), false, SerializeFormat::RAW, "ri");
             archive.save(nullptr);
             saved();
         }},
        {"a value that is no UTF-8",
         [](VolArchive& archive, const std::function<void()>& saved, const fs::path&) {
             // Written with replacement characters (and a warning) by the document's road, for the
             // entry alone as for the whole record.
             zv::test::LogCapture log;
             // The bytes FF and FE cannot occur in valid UTF-8, whatever stands around them.
             archive.putFrameData(volumeInMedium(Seconds(0.0), "water \xFF\xFE end"), false, SerializeFormat::RAW,
                                  "ri");
             // An entry of plain text in the same record, so the record joins one entry that
             // needed replacements with one that did not.
             archive.putFrameData(zv::test::fluoImage(Seconds(0.0), zv::FluoChannel::GFP), false, SerializeFormat::TIFF,
                                  "gfp");
             archive.save(nullptr);
             saved();
             // Makes sure the warning was really given; equal texts alone would not show that the
             // bad bytes had been noticed.
             EXPECT_FALSE(log.matching("is not valid UTF-8").empty());
         }},
        {"reopened and written on",
         [](VolArchive& archive, const std::function<void()>& saved, const fs::path& path) {
             putFrame(archive, 0.0);
             putFrame(archive, 2.0);
             putFrame(archive, 4.0);
             archive.save(nullptr);
             saved();
             // Closing and opening the same object makes it go on from what the store holds. The
             // record at 2 s is then read, extended and written, and later shortened, and has to
             // match its whole text each time.
             archive.close(false);
             archive.open(zv::storage::READ_WRITE);
             archive.putFrameData(zv::test::fluoImage(Seconds(2.0), zv::FluoChannel::RFP), false, SerializeFormat::TIFF,
                                  "rfp");
             putFrame(archive, 6.0);
             archive.save(nullptr);
             saved();
             archive.removeFrameData(archive.frameIndex(Seconds(2.0)).files()[0]);
             archive.save(nullptr);
             saved();
             (void)path;
         }},
    };
    return all;
}

TEST_P(RecordTexts, EveryWrittenRecordAndTheIndexAreTheirWholeTextsByteForByte)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // The cases share one path, so what the previous case left there has to go before a new
        // archive is created.
        fs::remove_all(archivePath());
        VolArchive archive(archivePath().string());
        zv::test::createArchive(archive);
        // The callback captures this and the archive by reference, which holds because the steps
        // run to their end within this iteration.
        int saves = 0;
        c.steps(
            archive,
            [&] {
                ++saves;
                SCOPED_TRACE("after save " + std::to_string(saves));
                expectStoredAsWholeTexts(archive);
            },
            archivePath());
        // Guards against a case that never calls saved: it would pass without a single comparison.
        EXPECT_GT(saves, 0);
        // Closed first, so that the outside readers get the finished zip file and not one the
        // archive still has open.
        archive.close(false);
        if (isZip()) {
            EXPECT_TRUE(zv::test::readersAccept(archivePath()));
        }
    }
}

// The whole list of cases runs twice, on a zip file and on a folder; a new case has to work for
// both.
INSTANTIATE_TEST_SUITE_P(Stores, RecordTexts, ::testing::Values("acq.vol", "acq"));

} // namespace
