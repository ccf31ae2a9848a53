// The emulated dish: one fixed sample under a view that moves with the stage, its frames and its
// truth on a grid oriented along the stage's axes.

#include <hardware/testbench/OpticalBench.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>
#include <vector>

namespace zv::devices::bench {
namespace {

constexpr int SIDE = 256; // the run instrument's holograms: a field of about 26 um

/// A noiseless bench whose fluorescence shows each compartment's thickness well below saturation.
OpticalBench& prepared(OpticalBench& bench)
{
    auto truth = bench.truth();
    truth.noise = 0.0;
    bench.setTruth(truth);
    bench.setLedIntensity(0.4);
    return bench;
}

/// The fluorescence frame of a channel (cells or nuclei) at a stage position: the projected
/// thickness of that compartment.
PlaneData<unsigned char> fluorescence(OpticalBench& bench, const std::array<double, 2>& stage, FluoChannel channel)
{
    bench.setStagePosition({stage[0], stage[1], bench.truth().sampleFocusZ});
    CameraFrameRequest frame;
    frame.mode = CameraMode::Fluorescence;
    frame.exposureMicroseconds = 1000.0;
    frame.channel = channel;
    frame.window.width = SIDE;
    frame.window.height = SIDE;
    return bench.render(frame);
}

int at(const PlaneData<unsigned char>& plane, int row, int column)
{
    return plane.data()[std::size_t(row) * plane.width() + column];
}

TEST(BenchDish, AMoveOfTheStageShiftsTheSameCellsByThatManyPixelsAlongTheStagesAxes)
{
    OpticalBench bench;
    prepared(bench);
    const double pixel = bench.optics().samplePixel();
    // Off the dish's centre, moved by a part of the field unequal along x and y: a mirror, a
    // transpose or a wrong sign moves other cells into the compared region.
    const std::array<double, 2> here{-4.1732e-3, 2.9311e-3};
    constexpr int dc = 37; // columns
    constexpr int dr = 61; // rows
    const std::array<double, 2> there{here[0] + dc * pixel, here[1] + dr * pixel};
    for (const auto channel : {FluoChannel::GFP, FluoChannel::DAPI}) {
        SCOPED_TRACE(static_cast<int>(channel));
        const auto first = fluorescence(bench, here, channel);
        const auto second = fluorescence(bench, there, channel);
        // The view moved towards +x and +y: what stood dc columns right and dr rows up (rows run
        // towards -y) now stands at the same pixel.
        long lit = 0;
        long off = 0;
        int worst = 0;
        for (int r = dr; r < SIDE; ++r)
            for (int c = 0; c + dc < SIDE; ++c) {
                const int expected = at(first, r - dr, c + dc);
                const int difference = std::abs(at(second, r, c) - expected);
                worst = std::max(worst, difference);
                lit += expected > 0 ? 1 : 0;
                off += difference > 0 ? 1 : 0;
            }
        EXPECT_LE(worst, 1);
        EXPECT_LT(off, lit / 500 + 1);
        // The cells fill a good part of the region compared.
        EXPECT_GT(lit, (SIDE - dr) * (SIDE - dc) / (channel == FluoChannel::GFP ? 3 : 40));
        // The same region under the wrong direction differs: the comparison can fail.
        long mirrored = 0;
        for (int r = 0; r + dr < SIDE; ++r)
            for (int c = dc; c < SIDE; ++c)
                mirrored += std::abs(at(second, r, c) - at(first, r + dr, c - dc)) > 1 ? 1 : 0;
        EXPECT_GT(mirrored, 20 * (off + 1));
    }
}

TEST(BenchDish, AnObjectLiesInTheFrameAlongTheStagesXAndAgainstItsY)
{
    // One small disc at a time, off the centre on each side: its centroid in the frame.
    const struct
    {
        double x, y;                 // on the dish, micrometres
        std::array<double, 2> stage; // micrometres
    } cases[] = {
        {3.0, 5.0, {0.0, 0.0}}, {-6.0, 2.0, {0.0, 0.0}}, {4.0, -7.0, {0.0, 0.0}}, {103.0, -48.0, {100.0, -50.0}}};
    for (const auto& place : cases) {
        SCOPED_TRACE(testing::Message() << place.x << ", " << place.y);
        OpticalBench bench;
        prepared(bench);
        const double pixel = bench.optics().samplePixel();
        Ellipsoid disc;
        disc.centre = {place.x * 1e-6, place.y * 1e-6, 0.0};
        disc.semiAxes = {1.5e-6, 1.5e-6, 2e-6};
        disc.delta = 0.03;
        bench.setSample({disc});
        const auto frame = fluorescence(bench, {place.stage[0] * 1e-6, place.stage[1] * 1e-6}, FluoChannel::GFP);
        double sum = 0, row = 0, column = 0;
        for (int r = 0; r < SIDE; ++r)
            for (int c = 0; c < SIDE; ++c) {
                sum += at(frame, r, c);
                row += r * at(frame, r, c);
                column += c * at(frame, r, c);
            }
        ASSERT_GT(sum, 0.0);
        const double fromX = (place.x - place.stage[0]) * 1e-6 / pixel;
        const double fromY = (place.y - place.stage[1]) * 1e-6 / pixel;
        // The view's centre is the frame's (SIDE / 2, SIDE / 2), where a reconstruction's grid is
        // centred.
        EXPECT_NEAR(column / sum, SIDE / 2 + fromX, 0.05);
        EXPECT_NEAR(row / sum, SIDE / 2 - fromY, 0.05);
    }
}

TEST(BenchDish, TheTruthOnAGridIsTheSameDishInTheStoredPagesOrder)
{
    OpticalBench bench;
    prepared(bench);
    const double pixel = bench.optics().samplePixel();
    const std::array<double, 2> here{7.2231e-3, -1.0917e-3};
    const VolumeGrid grid{48, SIDE, SIDE, {0.4e-6, pixel, pixel}};
    const double medium = bench.optics().medium;
    // Where the truth holds a cell, seen from above.
    const auto footprint = [&](const std::vector<float>& index) {
        std::vector<unsigned char> covered(std::size_t(SIDE) * SIDE, 0);
        for (int z = 0; z < grid.depth; ++z)
            for (std::size_t i = 0; i < covered.size(); ++i)
                covered[i] |= index[std::size_t(z) * SIDE * SIDE + i] > medium + 0.01 ? 1 : 0;
        return covered;
    };
    bench.setStagePosition({here[0], here[1], bench.truth().sampleFocusZ});
    const auto current = bench.indexOnGrid(grid, false);
    // Asked at a stage position, the truth is that of the view there.
    EXPECT_EQ(bench.indexOnGrid(grid, false, here), current);
    const auto covered = footprint(current);

    // The frame of the cells' stain, its rows taken last first as a stored page holds them.
    const auto cells = fluorescence(bench, here, FluoChannel::GFP);
    long agree = 0, disagree = 0, flipped = 0;
    for (int y = 0; y < SIDE; ++y)
        for (int x = 0; x < SIDE; ++x) {
            const bool truth = covered[std::size_t(y) * SIDE + x] != 0;
            const bool seen = at(cells, SIDE - 1 - y, x) > 0;
            (truth == seen ? agree : disagree) += 1;
            flipped += truth != (at(cells, y, x) > 0) ? 1 : 0;
        }
    EXPECT_LT(disagree, agree / 50);
    EXPECT_GT(flipped, 10 * disagree);

    // Moved by part of a field, the truth shows the same cells shifted: rows along +y.
    constexpr int dx = 45;
    constexpr int dy = 29;
    const auto moved =
        bench.indexOnGrid(grid, false, std::array<double, 2>{here[0] + dx * pixel, here[1] + dy * pixel});
    double worst = 0.0;
    for (int z = 0; z < grid.depth; ++z)
        for (int y = 0; y + dy < SIDE; ++y)
            for (int x = 0; x + dx < SIDE; ++x) {
                const std::size_t plane = std::size_t(z) * SIDE * SIDE;
                worst = std::max(worst, std::abs(double(moved[plane + std::size_t(y) * SIDE + x])
                                                 - current[plane + std::size_t(y + dy) * SIDE + x + dx]));
            }
    EXPECT_LT(worst, 1e-5);
}

/// The cells (compartment 0) of the view wholly inside a field of side metres around its centre.
int wholeCells(const std::vector<Ellipsoid>& objects, double side)
{
    int count = 0;
    for (const auto& cell : objects)
        if (cell.compartment == 0 && std::abs(cell.centre[0]) + cell.semiAxes[0] <= side / 2
            && std::abs(cell.centre[1]) + cell.semiAxes[1] <= side / 2)
            ++count;
    return count;
}

TEST(BenchDish, MostFieldsOfTheRunInstrumentHoldTwoWholeCellsThatNeverOverlap)
{
    OpticalBench bench;
    const double side = SIDE * bench.optics().samplePixel();
    std::mt19937_64 places(11);
    std::uniform_real_distribution<double> across(-15e-3, 15e-3);
    constexpr int fields = 400;
    int withTwo = 0;
    int empty = 0;
    for (int i = 0; i < fields; ++i) {
        const std::array<double, 2> stage{across(places), across(places)};
        const auto objects = bench.sample(stage);
        const int whole = wholeCells(objects, side);
        withTwo += whole >= 2 ? 1 : 0;
        empty += whole == 0 ? 1 : 0;
        // No two cells overlap: no point of one cell's outline (grown by a tenth of a micrometre)
        // lies inside another; every nucleus lies inside its cell.
        for (std::size_t a = 0; a < objects.size(); ++a) {
            const auto& one = objects[a];
            for (std::size_t b = 0; b < objects.size(); ++b) {
                const auto& other = objects[b];
                if (a == b || one.compartment != 0 || other.compartment != 0
                    || std::abs(one.centre[0] - other.centre[0]) > one.semiAxes[0] + other.semiAxes[0] + 1e-6
                    || std::abs(one.centre[1] - other.centre[1]) > one.semiAxes[1] + other.semiAxes[1] + 1e-6)
                    continue;
                for (int k = 0; k < 90; ++k) {
                    const double angle = 2.0 * std::numbers::pi * k / 90;
                    const double x = one.centre[0] + (one.semiAxes[0] + 0.1e-6) * std::cos(angle) - other.centre[0];
                    const double y = one.centre[1] + (one.semiAxes[1] + 0.1e-6) * std::sin(angle) - other.centre[1];
                    ASSERT_GE(std::pow(x / other.semiAxes[0], 2) + std::pow(y / other.semiAxes[1], 2), 1.0)
                        << "cells " << a << " and " << b << " of the field at " << stage[0] << ", " << stage[1];
                }
            }
            if (one.compartment == 1) {
                ASSERT_GT(a, 0u);
                const auto& cell = objects[a - 1];
                EXPECT_EQ(cell.compartment, 0);
                EXPECT_EQ(cell.centre, one.centre);
                EXPECT_LT(one.semiAxes[0], cell.semiAxes[0]);
            }
        }
    }
    EXPECT_GE(withTwo, fields * 7 / 10);
    EXPECT_LE(empty, fields / 50);
}

TEST(BenchDish, TheSameSeedGivesTheSameDishAndAnotherSeedAnother)
{
    OpticalBench one;
    OpticalBench two;
    const std::array<double, 2> stage{1.5e-3, -2.5e-3};
    const auto cells = one.sample(stage);
    ASSERT_FALSE(cells.empty());
    const auto again = two.sample(stage);
    ASSERT_EQ(again.size(), cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        EXPECT_EQ(again[i].centre, cells[i].centre);
        EXPECT_EQ(again[i].semiAxes, cells[i].semiAxes);
    }
    // The same place seen from elsewhere: the same cells, their centres moved by the difference.
    const std::array<double, 2> beside{stage[0] + 10e-6, stage[1] - 4e-6};
    int found = 0;
    for (const auto& cell : one.sample(beside))
        for (const auto& before : cells)
            if (std::abs(cell.centre[0] + 10e-6 - before.centre[0]) < 1e-12
                && std::abs(cell.centre[1] - 4e-6 - before.centre[1]) < 1e-12 && cell.semiAxes == before.semiAxes)
                ++found;
    EXPECT_GT(found, 20);
    auto truth = two.truth();
    truth.seed = 2;
    two.setTruth(truth);
    const auto other = two.sample(stage);
    ASSERT_FALSE(other.empty());
    EXPECT_NE(other.front().centre, cells.front().centre);
}

} // namespace
} // namespace zv::devices::bench
