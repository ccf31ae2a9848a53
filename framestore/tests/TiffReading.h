/*
 * Writes and reads whole files as byte arrays, and wraps a libtiff handle so that tests can query
 * tags and raw rows of a page. Failures to open, to find a tag or to read a row become
 * std::runtime_error, so a test stops at the cause.
 */
#pragma once

// Plain libtiff on files, to look at written bytes from outside the library's own reader.

#include <testsupport/TemporaryDir.h>

#include <QByteArray>

#include <tiffio.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::test {

// The stream closes on return, so the caller can open the path at once.
inline std::filesystem::path writeBytes(const TemporaryDir& dir, const std::string& name, const QByteArray& bytes)
{
    const auto path = dir / name;
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.constData(), bytes.size());
    return path;
}

inline QByteArray readBytes(const std::filesystem::path& path)
{
    const std::string content = readFile(path);
    return QByteArray(content.data(), static_cast<qsizetype>(content.size()));
}

/// A TIFF file opened with TIFFOpen.
class TiffFile
{
public:
    // If this throws, the destructor does not run, so TIFFClose never sees a null handle.
    explicit TiffFile(const std::filesystem::path& path, const char* mode = "r") : m_tif(TIFFOpen(path.c_str(), mode))
    {
        if (!m_tif)
            throw std::runtime_error("TIFFOpen failed: " + path.string());
    }
    ~TiffFile() { TIFFClose(m_tif); }
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    TIFF* get() const { return m_tif; }

    // V must be the exact type libtiff stores for the tag, such as uint32_t for the image length:
    // the pointer passes through variadic arguments, where no compiler checks it.
    template <typename V>
    V tag(ttag_t tag) const
    {
        V value{};
        if (!TIFFGetField(m_tif, tag, &value))
            throw std::runtime_error("tag missing: " + std::to_string(tag));
        return value;
    }

    bool has(ttag_t tag) const
    {
        void* value = nullptr;
        return TIFFGetField(m_tif, tag, &value) != 0;
    }

    /// The rows of the current page in file order, as raw bytes.
    std::vector<std::vector<unsigned char>> rows() const
    {
        const auto length = tag<std::uint32_t>(TIFFTAG_IMAGELENGTH);
        std::vector<std::vector<unsigned char>> result(length, std::vector<unsigned char>(TIFFScanlineSize(m_tif)));
        for (std::uint32_t i = 0; i < length; ++i)
            if (TIFFReadScanline(m_tif, result[i].data(), i, 0) < 0)
                throw std::runtime_error("TIFFReadScanline failed");
        return result;
    }

private:
    TIFF* m_tif;
};

} // namespace zv::test
