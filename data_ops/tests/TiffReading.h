#pragma once

// Independent readers of the TIFF files the tests write: libtiff's tiffinfo and OpenCV.

#include <testsupport/ChildProcess.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <boost/filesystem/path.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace zv::data_ops::test {

/// The number of directories tiffinfo finds; -1 when it fails.
inline int tiffinfoPages(const boost::filesystem::path& path)
{
    const auto outcome = zv::test::runProgram({"tiffinfo", path.string()});
    if (!outcome.exited || outcome.exitCode != 0)
        return -1;
    int pages = 0;
    for (std::size_t at = outcome.output.find("TIFF Directory at offset"); at != std::string::npos;
         at = outcome.output.find("TIFF Directory at offset", at + 1))
        ++pages;
    return pages;
}

inline std::string tiffinfoText(const boost::filesystem::path& path)
{
    return zv::test::runProgram({"tiffinfo", path.string()}).output;
}

/// Every page as OpenCV reads it, unchanged.
inline std::vector<cv::Mat> opencvPages(const boost::filesystem::path& path)
{
    std::vector<cv::Mat> pages;
    cv::imreadmulti(path.string(), pages, cv::IMREAD_UNCHANGED);
    return pages;
}

inline std::vector<unsigned char> fileBytes(const boost::filesystem::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

} // namespace zv::data_ops::test
