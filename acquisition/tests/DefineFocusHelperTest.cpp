// The define-focus workflow on the emulated microscope without hardware autofocus (ZVK1): every
// confirmed point becomes a control point, the largest offset above the theoretical height leads
// the moves that follow, the model serves the preview and the focus map with their diagnostics;
// failures reach the page as LogicError emissions; calls that would replace what a wait works on
// are refused; binary diagnostics decode with Python's zlib and open with libtiff.

#include "DefineFocusHarness.h"

#include "CompressedDiagnostic.h"
#include "focus/DefineFocusHelper_P.h"

#include <acquisition/FocusMap.h>

#include <framestore/serialization/SerializeFormat.h>
#include <testsupport/ChildProcess.h>

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace zv::acquisition::test {
namespace {

using namespace std::chrono_literals;

class DefineFocusHelperTest : public DefineFocusTest
{
protected:
    /// Confirms every focus point at the given offsets above its theoretical height (in um, the
    /// last one repeated), and checks where the stage went before each.
    void confirmEveryPoint(const std::vector<double>& offsetsUm)
    {
        int moves = stopped->count();
        for (std::size_t i = 0; i < helper->totalLocationsToDo(); ++i) {
            SCOPED_TRACE(i);
            const Location location = helper->currentLocation();
            const double offset = offsetsUm[std::min(i, offsetsUm.size() - 1)] * 1e-6;
            focusAt(theoreticalZ(location) + offset);
            ASSERT_FALSE(HasFatalFailure());
            moves = stopped->count();
            helper->setFocus();
            if (i + 1 < helper->totalLocationsToDo()) {
                ASSERT_TRUE(stops(moves + 1));
            }
        }
    }
};

TEST_F(DefineFocusHelperTest, EveryConfirmedPointIsAControlPointAndTheLargestOffsetLeadsTheMovesThatFollow)
{
    startOn(ZvModel::ZVK1);
    ASSERT_FALSE(HasFatalFailure());
    loadPlate(2, 2);
    helper->setParametrizedAreas(ParametrizedAreaList(wells(1, 1, 2, 2)));
    ASSERT_TRUE(stops(1));
    ASSERT_EQ(helper->totalLocationsToDo(), 4u);
    EXPECT_FALSE(helper->done());
    // No offset measured yet: the theoretical height plus the plate's margin.
    EXPECT_EQ(helper->currentLocation().well().wellName(), "B2");
    EXPECT_NEAR(stageZ(), theoreticalZ(helper->currentLocation()) + margin(), 0.2e-6);

    const std::vector<double> offsets{5.0, 3.0, 4.0, 2.0};
    const std::vector<std::string> visits{"B2", "C2", "C3", "B3"};
    std::vector<double> measured;
    for (std::size_t i = 0; i < visits.size(); ++i) {
        SCOPED_TRACE(visits[i]);
        const Location location = helper->currentLocation();
        EXPECT_EQ(location.well().wellName(), visits[i]);
        if (i > 0) {
            EXPECT_NEAR(stageZ(), theoreticalZ(location) + margin() + 5e-6, 0.2e-6);
        }
        focusAt(theoreticalZ(location) + offsets[i] * 1e-6);
        ASSERT_FALSE(HasFatalFailure());
        measured.push_back(stageZ());
        const int moves = stopped->count();
        helper->setFocus();
        ASSERT_EQ(defined.size(), i + 1);
        EXPECT_EQ(defined[i].code, DefineFocusHelper::Success);
        EXPECT_EQ(defined[i].message, "");
        EXPECT_EQ(defined[i].location.well().wellName(), visits[i]);
        if (i + 1 < visits.size()) {
            ASSERT_TRUE(stops(moves + 1));
        }
    }
    EXPECT_TRUE(helper->done());
    EXPECT_EQ(calibrationsStarted->count(), 0);

    // The model answers the measured heights at the control points.
    const FocusMap map = helper->focusMap();
    ASSERT_EQ(map.perLocation.size(), 4u);
    ASSERT_EQ(map.perWell.size(), 4u);
    const std::vector<std::pair<int, int>> at{{1, 1}, {2, 1}, {2, 2}, {1, 2}};
    for (std::size_t i = 0; i < at.size(); ++i) {
        const Location location = wellCentre(at[i].first, at[i].second);
        ASSERT_EQ(map.perLocation.count(location.quickID()), 1u);
        EXPECT_NEAR(map.perLocation.at(location.quickID()).z, measured[i], 1e-9);
        EXPECT_FALSE(map.perLocation.at(location.quickID()).spotCenter.has_value());
    }

    // After the model, a move goes to the model's height.
    helper->moveToLocation(wellCentre(1, 1));
    ASSERT_TRUE(stops(stopped->count() + 1));
    EXPECT_NEAR(stageZ(), measured[0], 0.2e-6);
}

TEST_F(DefineFocusHelperTest, ThePreviewShowsEveryLocationWithItsFocusPointMarkAndAutofocusSuccess)
{
    startOn(ZvModel::ZVK1);
    ASSERT_FALSE(HasFatalFailure());
    loadPlate(1, 5);
    // B2, B4 and B6 are the focus points of B2 to B6 (the model's maximum step is 3).
    helper->setParametrizedAreas(ParametrizedAreaList(wells(1, 1, 1, 5)));
    ASSERT_TRUE(stops(1));
    ASSERT_EQ(helper->totalLocationsToDo(), 3u);
    confirmEveryPoint({1.0});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(helper->done());

    // Calls made while the preview waits that would replace the plate or the pattern are refused.
    bool calledIn = false;
    QObject::connect(
        helper.get(), &DefineFocusHelper::whiteLightImage, api.get(),
        [&] {
            helper->unloadWellplate();
            // As the page's channel delivers it: during the next location's wait.
            QTimer::singleShot(0, api.get(), [&] {
                helper->setParametrizedAreas(ParametrizedAreaList(wells(1, 1, 1, 1)));
                calledIn = true;
            });
        },
        Qt::SingleShotConnection);
    const auto result = helper->whiteLightPreview();
    EXPECT_TRUE(result.first);
    EXPECT_EQ(result.second, "");
    ASSERT_EQ(shown.size(), 5u);
    for (int y = 1; y <= 5; ++y) {
        SCOPED_TRACE(y);
        const Shown& image = shown[y - 1];
        EXPECT_EQ(image.location.well().y().value(), y);
        EXPECT_EQ(image.isFocusPoint, y % 2 == 1);
        // Without hardware autofocus nothing can fail.
        EXPECT_TRUE(image.afSuccess);
        EXPECT_GT(image.image.dims()[0], 0);
    }
    EXPECT_TRUE(calledIn);
    EXPECT_TRUE(log.contains("unloadWellplate refused: the focus definition is waiting for the microscope",
                             spdlog::level::err));
    EXPECT_TRUE(log.contains("setParametrizedAreas refused: the focus definition is waiting for the microscope",
                             spdlog::level::err));
    EXPECT_NE(plateHolder, nullptr);
    EXPECT_EQ(helper->totalLocationsToDo(), 3u);
    EXPECT_TRUE(log.contains("White light preview started", spdlog::level::info));
    EXPECT_TRUE(log.contains("White light preview finished", spdlog::level::info));
}

TEST_F(DefineFocusHelperTest, TheFocusMapListsControlAndInterpolatedPointsInItsDiagnostics)
{
    EXPECT_EQ(focusEntryText("B2", 1234.5e-6) + "," + focusEntryText("B4", 1236e-6), "\"B2\":1234.5,\"B4\":1236");
    EXPECT_EQ(focusEntryText("C7", -1234.56e-6), "\"C7\":-1234.6");

    startOn(ZvModel::ZVK1);
    ASSERT_FALSE(HasFatalFailure());
    loadPlate(1, 5);
    helper->setParametrizedAreas(ParametrizedAreaList(wells(1, 1, 1, 5)));
    ASSERT_TRUE(stops(1));
    confirmEveryPoint({1.0, 2.0, 3.0});
    ASSERT_FALSE(HasFatalFailure());
    const FocusMap map = helper->focusMap();
    ASSERT_EQ(map.perLocation.size(), 5u);
    std::string control;
    std::string interpolated;
    for (int y = 1; y <= 5; ++y) {
        const Location location = wellCentre(1, y);
        std::string& text = y % 2 == 1 ? control : interpolated;
        text += (text.empty() ? "" : ",")
                + focusEntryText(location.well().wellName(), map.perLocation.at(location.quickID()).z);
    }
    endDiagnostics();
    EXPECT_EQ(sqlite(diagnosticsFile(), "SELECT e.message FROM event e JOIN context c ON e.context_id = c.id "
                                        "WHERE c.name = 'DefineFocus' AND e.variable = 'control_points';"),
              "{" + control + "}\n");
    EXPECT_EQ(sqlite(diagnosticsFile(), "SELECT e.message FROM event e JOIN context c ON e.context_id = c.id "
                                        "WHERE c.name = 'DefineFocus' AND e.variable = 'interpolated_points';"),
              "{" + interpolated + "}\n");
    EXPECT_EQ(sqlite(diagnosticsFile(), "SELECT COUNT(*) FROM event WHERE variable = 'set_control_point';"), "3\n");
}

TEST_F(DefineFocusHelperTest, FailuresReachThePageAsLogicErrorsAndNothingIsThrown)
{
    startOn(ZvModel::ZVK1);
    ASSERT_FALSE(HasFatalFailure());
    struct Row
    {
        const char* name;
        std::function<void()> call;
        std::string message; // "" when nothing is emitted
    };
    const Row rows[] = {
        {"setFocus without plate", [&] { helper->setFocus(); }, "wellplateLoaded() was never called"},
        {"areas without plate", [&] { helper->setParametrizedAreas(ParametrizedAreaList(wells(0, 0, 0, 0))); }, ""},
        {"load", [&] { loadPlate(0, 0); }, ""},
        {"setFocus without location", [&] { helper->setFocus(); }, "Cannot move to invalid location"},
        {"no areas", [&] { helper->setParametrizedAreas(ParametrizedAreaList()); },
         "Cannot setup an interpolation model, no control points"},
        {"validation without model",
         [&] { EXPECT_TRUE(helper->validateFocusLocations(LocationList(), LocationList()).missingCols.empty()); },
         "Missing interpolator"},
        {"edit without model", [&] { helper->updateFocusLocations(LocationList(), LocationList()); },
         "Missing interpolator"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        defined.clear();
        row.call();
        if (row.message.empty()) {
            EXPECT_TRUE(defined.empty());
            continue;
        }
        ASSERT_EQ(defined.size(), 1u);
        EXPECT_EQ(defined[0].code, DefineFocusHelper::LogicError);
        EXPECT_EQ(defined[0].message, row.message);
        EXPECT_TRUE(log.contains(row.message, spdlog::level::err));
    }
    EXPECT_TRUE(log.contains("wellplateLoaded() was never called", spdlog::level::err));
    EXPECT_FALSE(helper->done());
    EXPECT_FALSE(helper->moveZFocus(DefineFocusHelper::DistanceMicrometres(1.0)));
    EXPECT_FALSE(helper->moveToGridscan(3, 1));
    EXPECT_TRUE(helper->focusMap().perLocation.empty());
    EXPECT_TRUE(log.contains("Focus has not been defined", spdlog::level::err));
    EXPECT_EQ(str(static_cast<DefineFocusHelper::ErrorCode>(3)), "");
    EXPECT_TRUE(log.contains("Unknown error code: 3", spdlog::level::err));
    EXPECT_EQ(str(DefineFocusHelper::SpotNotDetected), "SpotNotDetected");

    const QJsonObject dz = helper->focusDzVsRi();
    EXPECT_EQ(dz.keys(), (QStringList{"DAPI", "GFP", "OFP", "RFP", "WL"}));
    for (const QString& key : dz.keys())
        EXPECT_TRUE(dz.value(key).isDouble()) << key.toStdString();
}

TEST_F(DefineFocusHelperTest, ACompressedDiagnosticInflatesToTheSameTiffThatLibtiffOpens)
{
    PlaneData<unsigned char> plane(48, 64);
    for (std::size_t i = 0; i < plane.elementCount(); ++i)
        plane.data()[i] = static_cast<unsigned char>(i * 7);
    const framedata::WhiteLight frame(std::array<int, 2>{48, 64}, std::unique_ptr<unsigned char[]>([&] {
                                          auto* pixels = new unsigned char[plane.elementCount()];
                                          std::copy(plane.data(), plane.data() + plane.elementCount(), pixels);
                                          return pixels;
                                      }()),
                                      annotations::Annotations());
    const QByteArray tiff = frame.serialize(SerializeFormat::TIFF);
    addCompressedDiagnostic(nullptr, "white_light_image", tiff);
    endDiagnostics();

    const std::filesystem::path original = m_dir / "original.tiff";
    const std::filesystem::path decoded = m_dir / "decoded.tiff";
    std::ofstream(original, std::ios::binary).write(tiff.constData(), tiff.size());
    const std::string script =
        "import base64, sqlite3, sys, zlib\n"
        "row = sqlite3.connect(sys.argv[1]).execute(\"SELECT message FROM event WHERE variable = "
        "'white_light_image'\").fetchone()\n"
        "open(sys.argv[2], 'wb').write(zlib.decompress(base64.b64decode(row[0], validate=True)))\n";
    const auto python = zv::test::runProgram({ZV_PYTHON, "-c", script, diagnosticsFile().string(), decoded.string()});
    ASSERT_EQ(python.exitCode, 0) << python.output;
    const auto read = [](const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(read(decoded), read(original));
    const auto info = zv::test::runProgram({"tiffinfo", decoded.string()});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    EXPECT_NE(info.output.find("Image Width: 64 Image Length: 48"), std::string::npos) << info.output;
}

} // namespace
} // namespace zv::acquisition::test
