#include <webpanel/RecordForms.h>

#include <kelvo_analytics/BioPopulation.h>

#include <record_store/RecordStore.h>
#include <record_store/SegmentationStorage.h>
#include <record_store/SegmentationWriteTransaction.h>

#include <testsupport/TemporaryDir.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace zv::webpanel {
namespace {

// Biological populations as the page sends them with a segmentation run reach a real .seg file
// and come back from it unchanged.
TEST(SegRecordForms, PagePopulationsSurviveTheSegmentationFile)
{
    const QJsonArray page = QJsonDocument::fromJson(R"([
        {"name":"Alive","fluoResponses":[{"channel":"FITC","value":"positive"},{"channel":"Cy5","value":"negative"}]},
        {"name":"Dead","fluoResponses":[{"channel":"DAPI","value":"disregarded"}]}])")
                                .array();
    std::vector<kelvo_analytics::BioPopulation> populations;
    for (const QJsonValue& element : page)
        populations.push_back(bioPopulationFromJson(element.toObject()));
    ASSERT_EQ(populations.size(), 2u);
    populations[0].id = 4;
    populations[1].id = 7;

    test::TemporaryDir folder;
    const std::filesystem::path path = folder / "cells.seg";
    storage::RecordStore store(storage::StorageType::Sqlite3);
    store.openSegmentation(path.string());
    storage::ResultId result;
    {
        const auto writing = store.getCurrentSegmentation().writeTransaction();
        storage::ResultEntry::Protocol protocol;
        protocol.name = "Fluo count";
        result = writing->addResult("cells", protocol, storage::CycleRange{0, 0, 1}, {}, {}).id;
        ASSERT_TRUE(writing->commit());
    }
    const auto resultId = static_cast<std::uint64_t>(result.value());
    ASSERT_TRUE(kelvo_analytics::writePopulations(store, resultId, populations));
    auto back = kelvo_analytics::readPopulations(store, resultId);
    std::sort(back.begin(), back.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    EXPECT_EQ(back, populations);
    EXPECT_EQ(back[0].channels.at(FluoChannel::GFP), storage::FluoChannelResponse::Positive);
    EXPECT_EQ(back[0].channels.at(FluoChannel::RFP), storage::FluoChannelResponse::Negative);
    store.closeCurrentSegmentation();
}

} // namespace
} // namespace zv::webpanel
