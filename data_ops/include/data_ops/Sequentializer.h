#pragma once

// Appends every image as one more page to a multi-page TIFF file, keeping the files open between
// calls, so that a time series or a stack of planes becomes one file. Used by one thread at a time.
//
// Files are closed by clear, by the single-file switch, by finish and at destruction. All but the
// destructor report a file that could not be completed (a page that failed, a failed flush) with
// zv::RuntimeError once every file has been closed; the destructor can only log it (critical), so
// a writer calls finish before it reports success. A file that could not be completed is removed
// once closed.

#include <data_ops/ISequentializer.h>

#include <memory/ManagedCPUArray.h>

#include <QImage>

#include <boost/filesystem/path.hpp>

#include <memory>

namespace zv::data_ops {

class Sequentializer : public ISequentializer
{
public:
    /// singleFile: a page for another path than the last one closes every open file first.
    /// bigTiff: files are written as BigTIFF.
    Sequentializer(bool singleFile, bool bigTiff);
    ~Sequentializer() override;
    Sequentializer(const Sequentializer&) = delete;
    Sequentializer& operator=(const Sequentializer&) = delete;

    void addImage(const framedata::FluoImage& image, const boost::filesystem::path& target) override;
    void addFrame(const framedata::RIPlane& plane, const boost::filesystem::path& target) override;
    void addMask(const memory::ManagedCPUArray<unsigned short, 2>& mask, const boost::filesystem::path& target);
    /// 32-bit pages: red + 256 green + 65536 blue + 16777216 alpha. std::logic_error "Empty arrays
    /// are not supported" for an image without pixels.
    void addColorImage(const QImage& image, const boost::filesystem::path& target);
    /// Closes and forgets every open file; the current path stays.
    void clear() override;
    /// Closes every open file and throws zv::RuntimeError when one of them could not be completed.
    void finish();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace zv::data_ops
