/*
 * Runs the volume generator on small synthetic holograms and checks what a caller can observe:
 * signals and their order, the volumes from getResult, log lines, refocus records and device
 * memory. The fixture sets up a device of a chosen memory size, which the generator goes by when
 * it is built, so the device must be set first. A scripted focus finder replaces the real one
 * where a test needs a known slice offset or a failure. The last tests cover the slice helpers,
 * the factory and recovery after failed runs.
 */
#include "TraceLevel.h"

#include <algochain/DummyVolumeGenerator.h>
#include <algochain/ProcessingFatalError.h>
#include <algochain/VolumeGenerator.h>
#include <algochain/VolumeGeneratorFactory.h>
#include <algochain/proc/cuda/CudaException.h>
#include <algochain/procchain/ProcChainRytovMulti.h>
#include <algochain/testing/GpuFixture.h>

#include <diagnostics/Diagnose.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace zv::test {
namespace {

using algochain::VolumeGenerator;

constexpr int HOLO = 128;
constexpr int FIELD = 64;
// K0 and K1 are cycles per frame along rows and columns: one fringe spans 128 / 20 = 6.4 rows or
// 128 / 24 = 5.3 columns.
constexpr int K0 = 20;
constexpr int K1 = 24;
constexpr std::uint64_t GIB = std::uint64_t(1) << 30;

/// An off-axis hologram of the carrier (K0, K1) and, with a bump of the given height, of a small
/// phase object.
PlaneData<unsigned char> hologram(double height = 0.0)
{
    PlaneData<unsigned char> plane(HOLO, HOLO);
    for (int r = 0; r < HOLO; ++r)
        for (int c = 0; c < HOLO; ++c) {
            // The bump is centred at row 64 and column 57.6. With height 0 the phase is 0
            // throughout and the object wave is constant, which makes an empty field.
            const double x = (r - HOLO * 0.5) / (HOLO * 0.05);
            const double y = (c - HOLO * 0.45) / (HOLO * 0.06);
            const double phase = height * std::exp(-(x * x + y * y));
            const double carrier = -2.0 * std::numbers::pi * (double(K0) * r + double(K1) * c) / HOLO;
            const double re = std::cos(carrier) + 0.5 * std::cos(phase);
            const double im = std::sin(carrier) + 0.5 * std::sin(phase);
            // Waves of amplitude 1 and 0.5 interfere, so the intensity lies between 0.25 and 2.25;
            // the factor 100 turns that into 25 to 225, within the range of a byte.
            plane.data()[r * HOLO + c] = static_cast<unsigned char>(std::lround(100.0 * (re * re + im * im)));
        }
    return plane;
}

BandPass1024 bandpass()
{
    return BandPass1024(K0, K1, 96.0, "BandPass");
}

framedata::HoloStack stack(int count = 3, double height = 0.0)
{
    const auto plane = hologram(height);
    auto data = std::make_unique<unsigned char[]>(std::size_t(count) * HOLO * HOLO);
    for (int i = 0; i < count; ++i)
        std::memcpy(data.get() + std::size_t(i) * HOLO * HOLO, plane.constData(), HOLO * HOLO);
    const Location location(WellAddress(1, 2, "B3"), Position(), 0, "loc", "loc");
    // Well B3, gridscan 7 and cycle 4 come back in the log lines and refocus records that the
    // tests compare.
    const annotations::Annotations base(annotations::Annotations::Seconds(1.0), location, 7, 4);
    const annotations::HoloStack record(bandpass(), base);
    return framedata::HoloStack({count, HOLO, HOLO}, std::move(data), record);
}

/// Holograms 128 x 128, fields 64 x 64, volume 64 x 64 x depth; regularisation with 0 iterations
/// (the volumes pass through) when enabled.
AlgorithmSettings settings(bool regularise, int depth = 8)
{
    auto data = makeDefaultReconstructionData();
    data.hologramDimensions().x().setValue(HOLO);
    data.hologramDimensions().y().setValue(HOLO);
    data.bandpass().radius().setValue(12.0);
    auto reconstruction = makeDefaultReconstructionSettings();
    reconstruction.rytovDimensions().x().setValue(FIELD);
    reconstruction.rytovDimensions().y().setValue(FIELD);
    reconstruction.targetDims().x().setValue(FIELD);
    reconstruction.targetDims().y().setValue(FIELD);
    reconstruction.targetDims().z().setValue(depth);
    RegularizationSettings regularization(regularise, 1.33, 1e-6, 0, 0, 128.0, -16, 10, 0.125, 0.125, false);
    return AlgorithmSettings(data, reconstruction, regularization, MipSettings());
}

/// A finder that answers what the test tells it, counts its calls and may throw.
struct ScriptedFinder : IBestFocusFinder
{
    // The generator owns its finder, so the test steers it through this struct, which it keeps and
    // may change between runs.
    struct Script
    {
        int offset = 0;
        int calls = 0;
        bool throwCuda = false;
    };
    explicit ScriptedFinder(Script& script) : script(script) {}
    int find(const float*) override
    {
        // Counted before the throw, so a failing call counts too.
        ++script.calls;
        if (script.throwCuda)
            throw CudaException("cudaErrorLaunchFailure", "unspecified launch failure", "in the finder");
        return script.offset;
    }
    // Held by reference: the script must outlive the generator that owns the finder.
    Script& script;
};

VolumeGenerator::FinderFactory scripted(ScriptedFinder::Script& script)
{
    return [&script](const std::array<int, 3>&) { return std::make_unique<ScriptedFinder>(script); };
}

/// The signals of a generator in the order they came.
struct Recorder
{
    // The lambdas capture this and are connected without a context object, so the connections last
    // as long as the generator. A recorder must therefore not be moved or copied, and no signal
    // may come after it is gone. They run directly in the emitting thread, which keeps the order
    // of the events.
    explicit Recorder(IVolumeGenerator& generator)
    {
        QObject::connect(&generator, &IVolumeGenerator::progress,
                         [this](int p) { events.push_back("progress " + std::to_string(p)); });
        QObject::connect(&generator, &IVolumeGenerator::resultReady,
                         [this](const framedata::HoloStack&, const framedata::RIVol&) { events.push_back("ready"); });
    }
    std::vector<std::string> events;
};

class VolumeGeneratorTest : public GpuFixture
{
protected:
    // Has to run before a generator is built, since the slot count and the use of regularisation
    // are settled in its constructor. The ASSERT ends this helper but not the calling test.
    void memory(std::uint64_t bytes) { ASSERT_GE(useDevices({device("gpu", 16, bytes)}), 0); }
};

TEST_F(VolumeGeneratorTest, ProgressAndResultWithoutRegularisation)
{
    memory(8 * GIB);
    VolumeGenerator generator(settings(false), 1);
    Recorder recorder(generator);
    QSignalSpy ready(&generator, &IVolumeGenerator::resultReady);
    LogCapture log;
    generator.run(stack());
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"progress 0", "progress 92", "progress 100", "ready"}));
    ASSERT_EQ(ready.count(), 1);
    const auto emittedStack = ready.at(0).at(0).value<framedata::HoloStack>();
    const auto emittedVolume = ready.at(0).at(1).value<framedata::RIVol>();
    EXPECT_EQ(emittedStack.dims(), (std::array<int, 3>{3, HOLO, HOLO}));
    // Depth comes first in the dimensions, so slices along z are contiguous in memory.
    EXPECT_EQ(emittedVolume.dims(), (std::array<int, 3>{8, FIELD, FIELD}));
    EXPECT_FALSE(generator.processing());
    const auto [real, imaginary] = generator.getResult();
    // The same pointer: the emitted volume and the one from getResult share their elements.
    EXPECT_EQ(real.data(), emittedVolume.data());
    EXPECT_EQ(real.annotations().unwrappedHologramCount().value(), 3);
    EXPECT_EQ(imaginary.dims(), (std::array<int, 3>{8, FIELD, FIELD}));
    // An empty field gives the medium.
    EXPECT_NEAR(real.data()[100], 1.33f, 0.01f);
    EXPECT_EQ(log.matching(" Starting VolumeGenerator/Reconstruction (Cycle=4,Loc=B3,GSIdx=7)").size(), 1u);
    EXPECT_EQ(log.matching(" Ending VolumeGenerator/Reconstruction (Cycle=4,Loc=B3,GSIdx=7)").size(), 1u);
    EXPECT_FALSE(log.contains("Regularisation enabled"));
}

TEST_F(VolumeGeneratorTest, AResultStillHeldIsNeverReusedAndOneLetGoGivesTheSameVolumes)
{
    // Each run's result takes the place of the last, whose elements the next runs fill again once
    // nothing else holds them: a result still held keeps its values, and the volumes of a stack are
    // the same whatever buffer they are made in.
    memory(8 * GIB);
    for (const bool regularise : {false, true}) {
        SCOPED_TRACE(regularise);
        VolumeGenerator generator(settings(regularise), 1);
        const std::size_t voxels = std::size_t(8) * FIELD * FIELD;
        // Copies the real volume and then the imaginary one into a single vector. The handles are
        // gone when the lambda returns, so taking values does not itself keep a buffer from being
        // reused.
        const auto values = [&] {
            const auto [real, imaginary] = generator.getResult();
            std::vector<float> all(real.data(), real.data() + voxels);
            all.insert(all.end(), imaginary.data(), imaginary.data() + voxels);
            return all;
        };
        generator.run(stack(3, 1.0));
        const std::vector<float> bump = values();
        generator.run(stack(3, 0.0));
        const auto held = generator.getResult();
        const std::vector<float> flat = values();
        // If the two stacks gave equal volumes, a buffer wrongly overwritten would go unnoticed
        // below.
        ASSERT_NE(bump, flat);
        for (int run = 0; run < 3; ++run) {
            generator.run(stack(3, 1.0));
            EXPECT_EQ(values(), bump) << run;
        }
        EXPECT_EQ(std::vector<float>(std::get<0>(held).data(), std::get<0>(held).data() + voxels),
                  std::vector<float>(flat.begin(), flat.begin() + static_cast<std::ptrdiff_t>(voxels)));
        EXPECT_EQ(std::vector<float>(std::get<1>(held).data(), std::get<1>(held).data() + voxels),
                  std::vector<float>(flat.begin() + static_cast<std::ptrdiff_t>(voxels), flat.end()));
    }
}

TEST_F(VolumeGeneratorTest, RegularisationNeedsThreeGiB)
{
    struct Case
    {
        std::uint64_t memory;
        bool regularised;
    };
    // The limit is inclusive: exactly 3 GiB enables regularisation, one byte less drops it,
    // although the settings ask for it in both cases. The run then still succeeds, with the
    // progress steps of the unregularised path.
    for (const Case c : {Case{3 * GIB, true}, Case{3 * GIB - 1, false}}) {
        SCOPED_TRACE(c.memory);
        memory(c.memory);
        // The capture starts before the generator is built, because the line about regularisation
        // comes from the constructor.
        LogCapture log;
        VolumeGenerator generator(settings(true), 1);
        EXPECT_EQ(log.matching(" Regularisation enabled in VolumeGenerator").size(), c.regularised ? 1u : 0u);
        Recorder recorder(generator);
        generator.run(stack());
        const std::vector<std::string> expected =
            c.regularised
                ? std::vector<std::string>{"progress 0", "progress 62", "progress 66", "progress 100", "ready"}
                : std::vector<std::string>{"progress 0", "progress 92", "progress 100", "ready"};
        EXPECT_EQ(recorder.events, expected);
    }
}

TEST_F(VolumeGeneratorTest, RytovSlotsFollowTheDeviceMemory)
{
    // Capacity 6 up to 4 GiB, 12 above: the difference is six hologram slots.
    const auto used = [&](std::uint64_t bytes) {
        memory(bytes);
        const std::uint64_t before = usedDeviceMemory();
        VolumeGenerator generator(settings(false), 1);
        // Evaluated while the generator still exists, so the difference is the memory it holds.
        return usedDeviceMemory() - before;
    };
    const auto slotBytes = [&](std::uint8_t count) {
        memory(8 * GIB);
        const std::uint64_t before = usedDeviceMemory();
        algochain::ProcChainRytovMulti chain(count, 1, HOLO, HOLO, FIELD, FIELD, 0.0625f, 100);
        return usedDeviceMemory() - before;
    };
    const std::uint64_t atFour = used(4 * GIB);
    const std::uint64_t above = used(4 * GIB + 1);
    EXPECT_GT(above, atFour);
    // Subtracting a chain of 6 slots from one of 12 cancels whatever does not depend on the slot
    // count. What is left is compared with the step the generator makes when the device grows by
    // one byte past 4 GiB.
    EXPECT_EQ(above - atFour, slotBytes(12) - slotBytes(6));
}

TEST_F(VolumeGeneratorTest, DigitalRefocusShiftsSlicesAndRecordsIt)
{
    memory(8 * GIB);
    TemporaryDir folder;
    const auto path = folder / "run.diag";
    ScriptedFinder::Script script;
    std::vector<float> plain;
    std::vector<float> shifted;
    std::vector<float> backwards;
    std::vector<float> zero;
    const std::size_t slice = FIELD * FIELD;
    {
        // Declared before the generator and so destroyed after it. The block ends before the file
        // is read, so that the recording is closed by then.
        diagnostics::Diagnostics recording(boost::filesystem::path(path.string()));
        VolumeGenerator generator(settings(true, 5), 1, scripted(script));
        generator.enableDigitalRefocus(false);
        generator.run(stack(3, 1.0));
        EXPECT_EQ(script.calls, 0);
        auto [real, imaginary] = generator.getResult();
        plain.assign(real.data(), real.data() + 5 * slice);
        // A volume with structure along z, so that slices differ.
        for (std::size_t z = 0; z < 5; ++z)
            EXPECT_FALSE(std::equal(plain.begin() + z * slice, plain.begin() + (z + 1) * slice,
                                    plain.begin() + ((z + 1) % 5) * slice));

        generator.enableDigitalRefocus(true);
        script.offset = 2;
        TraceLevel trace;
        LogCapture log;
        generator.run(stack(3, 1.0));
        EXPECT_EQ(script.calls, 1);
        EXPECT_EQ(log.matching(" Applying digital refocus with shift 2").size(), 1u);
        EXPECT_EQ(log.matching(" VolumeGenerator (Loc=B3,GSIdx=7,cycle=4). ZSliceOffset=2").size(), 1u);
        real = std::get<0>(generator.getResult());
        shifted.assign(real.data(), real.data() + 5 * slice);

        // Rolled the other way (more slices move to the end than stay), in the volumes' own
        // elements; a result still held from the run before keeps its values, and a second run
        // gives the same slices.
        script.offset = -1;
        const auto heldHere = generator.getResult();
        const std::vector<float> heldValues(std::get<0>(heldHere).data(), std::get<0>(heldHere).data() + 5 * slice);
        // Lets go of the test's other handle to this volume, so that heldHere alone keeps it from
        // being refilled.
        real = framedata::RIVol();
        generator.run(stack(3, 1.0));
        EXPECT_TRUE(std::equal(heldValues.begin(), heldValues.end(), std::get<0>(heldHere).data()));
        backwards.assign(std::get<0>(generator.getResult()).data(),
                         std::get<0>(generator.getResult()).data() + 5 * slice);
        // The result of the run before is no longer held here, so this run may fill the same
        // elements again and must still give equal slices.
        generator.run(stack(3, 1.0));
        EXPECT_TRUE(std::equal(backwards.begin(), backwards.end(), std::get<0>(generator.getResult()).data()));

        // With offset 0 the finder is still asked and the run still recorded, but nothing is
        // rolled: the volume must equal the one made without refocus.
        script.offset = 0;
        log.clear();
        generator.run(stack(3, 1.0));
        EXPECT_FALSE(log.contains("Applying digital refocus"));
        real = std::get<0>(generator.getResult());
        zero.assign(real.data(), real.data() + 5 * slice);
    }
    // The regularised volume is the central planes of a grid twice as deep, which the shift rolls:
    // the slices that stay in the volume move by the offset, and those that come in are the
    // grid's beyond the volume, not the slices from its other end.
    for (std::size_t i = 0; i < slice; ++i) {
        // Slice z of the result is slice z + offset of the plain volume where that exists. Offset
        // 2 takes slices 0 to 2 from 2 to 4, and offset -1 takes slices 1 to 4 from 0 to 3; the
        // ends of both ranges are checked.
        ASSERT_FLOAT_EQ(shifted[i], plain[2 * slice + i]) << "slice 0 is the former slice 2";
        ASSERT_FLOAT_EQ(shifted[2 * slice + i], plain[4 * slice + i]) << "slice 2 is the former slice 4";
        ASSERT_FLOAT_EQ(backwards[1 * slice + i], plain[i]) << "slice 1 is the former slice 0";
        ASSERT_FLOAT_EQ(backwards[4 * slice + i], plain[3 * slice + i]) << "slice 4 is the former slice 3";
    }
    const auto sameSlice = [&](const std::vector<float>& a, std::size_t p, const std::vector<float>& b, std::size_t q) {
        return std::equal(a.begin() + p * slice, a.begin() + (p + 1) * slice, b.begin() + q * slice);
    };
    // Rolling the five slices alone would bring in the wrong ones: for offset 2, slice 4 would be
    // (4 + 2) % 5 = 1 and slice 3 would be 0; for offset -1, slice 0 would be 4.
    EXPECT_FALSE(sameSlice(shifted, 4, plain, 1)) << "slice 4 came in from beyond the volume";
    EXPECT_FALSE(sameSlice(shifted, 3, plain, 0)) << "slice 3 came in from beyond the volume";
    EXPECT_FALSE(sameSlice(backwards, 0, plain, 4)) << "slice 0 came in from beyond the volume";
    EXPECT_EQ(zero, plain);
    const auto out = runProgram({"sqlite3", path.string(),
                                 "SELECT c.name, e.file, e.variable, e.message FROM event e JOIN context c "
                                 "ON c.id = e.context_id ORDER BY e.rowid;"});
    // Five runs but four rows: the first had refocus disabled and leaves no record. The offset -1
    // appears twice for its two runs.
    EXPECT_EQ(out.output, "VolumeGenerator|VolumeGenerator.cpp|refocus|"
                          "{\"well\":\"B3\", \"cycle\":4, \"gridscan\":7, \"offset\":2, \"applied\":1}\n"
                          "VolumeGenerator|VolumeGenerator.cpp|refocus|"
                          "{\"well\":\"B3\", \"cycle\":4, \"gridscan\":7, \"offset\":-1, \"applied\":1}\n"
                          "VolumeGenerator|VolumeGenerator.cpp|refocus|"
                          "{\"well\":\"B3\", \"cycle\":4, \"gridscan\":7, \"offset\":-1, \"applied\":1}\n"
                          "VolumeGenerator|VolumeGenerator.cpp|refocus|"
                          "{\"well\":\"B3\", \"cycle\":4, \"gridscan\":7, \"offset\":0, \"applied\":0}\n");
}

TEST_F(VolumeGeneratorTest, RefocusRecordEscapesTheWellName)
{
    EXPECT_EQ(algochain::refocusRecord("A1", 3, -1, -2, true),
              "{\"well\":\"A1\", \"cycle\":3, \"gridscan\":-1, \"offset\":-2, \"applied\":1}");
    // The name holds a quote, a backslash and a newline. Written unescaped, its quote would end
    // the string early and its text would add a second offset of 9; the reader must see 3.
    const std::string hostile = "B\"2\\\", \"offset\":9\n";
    const std::string record = algochain::refocusRecord(hostile, 1, 2, 3, false);
    // An independent reader sees the five members and the name unchanged.
    const auto out = runProgram({"python3", "-c",
                                 "import json,sys; r=json.loads(sys.argv[1]); "
                                 "sys.stdout.write(repr(list(r.keys())) + '|' + r['well'] + '|' + str(r['offset']))",
                                 record});
    EXPECT_EQ(out.output, "['well', 'cycle', 'gridscan', 'offset', 'applied']|" + hostile + "|3");
}

TEST_F(VolumeGeneratorTest, RollSlicesTable)
{
    // Pixel p of slice z is z + 0.001 * p, so both the slice and the position inside it can be
    // told from a value: 3.01 is pixel 10 of slice 3.
    std::unique_ptr<float[]> data(new float[5 * 8 * 8]);
    for (int i = 0; i < 5 * 64; ++i)
        data[i] = static_cast<float>(i / 64) + 0.001f * static_cast<float>(i % 64);
    const framedata::RIVol volume(
        {5, 8, 8}, std::move(data),
        annotations::RIVol(annotations::RIVol::VoxelSize(Distance(1), Distance(1), Distance(1)), 5, "water", 1.33, 0, 5,
                           false, false, 1, 0.0, annotations::Annotations()));
    // Here the roll is cyclic within the volume. The remainder of a negative number is negative in
    // C++, hence the + 5 in the expected index: for offset -2, slice 0 gives -2 + 5 = 3. Offset 5
    // is a full round and equals 0.
    for (const int offset : {2, -2, 0, 5, 4}) {
        SCOPED_TRACE(offset);
        const auto rolled = algochain::rollSlices(volume, offset);
        for (int z = 0; z < 5; ++z)
            EXPECT_EQ(std::memcmp(rolled.data() + z * 64, volume.data() + (((z + offset) % 5 + 5) % 5) * 64,
                                  64 * sizeof(float)),
                      0);
        EXPECT_EQ(rolled.annotations().depth().value(), 5);
    }
}

TEST_F(VolumeGeneratorTest, PlaneRunEmitsNothing)
{
    memory(8 * GIB);
    VolumeGenerator generator(settings(false), 1);
    Recorder recorder(generator);
    generator.run({hologram(), hologram()}, bandpass());
    // A run on separate planes hands its volumes over through getResult alone, without even a
    // progress signal.
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_FALSE(generator.processing());
    const auto [real, imaginary] = generator.getResult();
    EXPECT_EQ(real.dims(), (std::array<int, 3>{8, FIELD, FIELD}));
    EXPECT_EQ(real.annotations().unwrappedHologramCount().value(), 2);
}

TEST_F(VolumeGeneratorTest, FactoryKinds)
{
    memory(8 * GIB);
    const auto dummy = volumeGeneratorFactory(VolumeGeneratorType::Test, settings(false), 1);
    ASSERT_NE(dynamic_cast<algochain::DummyVolumeGenerator*>(dummy.get()), nullptr);
    EXPECT_FALSE(dummy->processing());
    Recorder recorder(*dummy);
    dummy->run(stack());
    dummy->run({hologram()}, bandpass());
    EXPECT_TRUE(recorder.events.empty());
    const auto [real, imaginary] = dummy->getResult();
    // The dummy accepts both kinds of run but produces nothing, so its volumes have no elements.
    EXPECT_EQ(real.data(), nullptr);
    EXPECT_EQ(imaginary.data(), nullptr);
    for (const auto kind : {VolumeGeneratorType::CPU, VolumeGeneratorType::GPU}) {
        const auto generator = volumeGeneratorFactory(kind, settings(false), 1);
        EXPECT_NE(dynamic_cast<VolumeGenerator*>(generator.get()), nullptr);
    }
}

TEST_F(VolumeGeneratorTest, FailedRunsLeaveTheGeneratorUsable)
{
    memory(8 * GIB);
    ScriptedFinder::Script script;
    // Refocus is not switched on here, yet the finder's exception must reach the caller: refocus
    // is enabled by default.
    VolumeGenerator generator(settings(true), 1, scripted(script));
    Recorder recorder(generator);
    {
        SCOPED_TRACE("CUDA exception: logged as critical, passed on unchanged");
        script.throwCuda = true;
        LogCapture log;
        // A plain try block, since the message of the exception is needed to find its log line.
        try {
            generator.run(stack());
            ADD_FAILURE() << "no exception";
        } catch (const CudaException& e) {
            EXPECT_EQ(log.matching(std::string(" CUDA Exception in VolumeGenerator: ") + e.what()).size(), 1u);
            EXPECT_TRUE(log.contains(" CUDA Exception in VolumeGenerator: ", spdlog::level::critical));
        }
        EXPECT_FALSE(generator.processing());
    }
    {
        SCOPED_TRACE("fatal error of a chain: passed on unlogged by the generator");
        script.throwCuda = false;
        failFftCalls(CUFFT_EXEC_FAILED, "cufftExecC2C");
        LogCapture log;
        EXPECT_THROW(generator.run(stack()), algochain::ProcessingFatalError);
        EXPECT_FALSE(log.contains("VolumeGenerator: "));
        EXPECT_FALSE(generator.processing());
    }
    // Only the results are counted, because a failing run may have reported progress before it
    // stopped.
    EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), "ready"), 0);
    recorder.events.clear();
    // The same generator, not a new one, must complete a full run after both failures.
    generator.run(stack());
    EXPECT_EQ(recorder.events.back(), "ready");
    EXPECT_FALSE(generator.processing());
}

} // namespace
} // namespace zv::test
