#pragma once

// SciPy as the independent peer of the focus models: Debian's Python run as a child process on
// raw float64 files in a temporary folder.

#include <testsupport/ChildProcess.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>
#include <vector>

namespace zv::acquisition::fixtures {

/// SciPy's thin-plate spline (RBFInterpolator) through the controls (x, y, value), at the queries.
inline std::vector<double> scipyThinPlateSpline(const std::vector<std::array<double, 3>>& controls,
                                                const std::vector<std::array<double, 2>>& queries)
{
    zv::test::TemporaryDir folder;
    const auto controlsPath = folder.path() / "controls.f64";
    const auto queriesPath = folder.path() / "queries.f64";
    const auto outPath = folder.path() / "out.f64";
    {
        std::ofstream file(controlsPath, std::ios::binary);
        file.write(reinterpret_cast<const char*>(controls.data()),
                   static_cast<std::streamsize>(controls.size() * sizeof(controls[0])));
    }
    {
        std::ofstream file(queriesPath, std::ios::binary);
        file.write(reinterpret_cast<const char*>(queries.data()),
                   static_cast<std::streamsize>(queries.size() * sizeof(queries[0])));
    }
    const zv::test::ChildOutcome outcome = zv::test::runProgram(
        {ZV_PYTHON, ZV_ACQUISITION_PEERS, "tps", controlsPath.string(), queriesPath.string(), outPath.string()});
    EXPECT_TRUE(outcome.exited && outcome.exitCode == 0) << outcome.output;

    std::vector<double> values(queries.size());
    std::ifstream file(outPath, std::ios::binary);
    file.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(double)));
    EXPECT_EQ(static_cast<std::size_t>(file.gcount()), values.size() * sizeof(double)) << outcome.output;
    return values;
}

} // namespace zv::acquisition::fixtures
