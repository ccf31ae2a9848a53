#pragma once

#include <zvtools/IZipExtractor.h>

#include <foundation/IFileSystem.h>

#include <zvtools/testing/ZipEntryFixture.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zv::test {

/// An extractor over any IFileSystem whose archives are JSON lists of entries (name, content,
/// symlink) instead of zip files. It obeys the IZipExtractor contract suite (its failures are
/// logged at error level before they are thrown, as the real one's), and can be told to fail.
/// Thread-safe.
class FakeZipExtractor : public IZipExtractor
{
public:
    struct Call
    {
        Path archive;
        Path destination;
    };

    explicit FakeZipExtractor(IFileSystem& fileSystem) : m_fileSystem(fileSystem) {}

    /// The bytes of an archive holding the entries in this order.
    static QByteArray archiveOf(const std::vector<ZipEntryFixture>& entries);

    bool unzip(const Path& archive, const Path& destination) const override;

    /// Every later unzip returns false and writes nothing.
    void returnFalse() { m_returnFalse = true; }
    /// Every later unzip logs the message at error level, throws RuntimeError with it and writes
    /// nothing.
    void throwError(const std::string& message) { m_error = message; }
    std::vector<Call> calls() const;

private:
    IFileSystem& m_fileSystem;
    bool m_returnFalse = false;
    std::optional<std::string> m_error;
    mutable std::mutex m_mutex;
    mutable std::vector<Call> m_calls;
};

} // namespace zv::test
