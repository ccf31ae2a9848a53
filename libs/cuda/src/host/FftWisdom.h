#pragma once

// FFTW's wisdom for this user and machine: the file in the user cache folder that lets a later
// process make the same plans without measuring again.

#include <filesystem>
#include <functional>
#include <string>

namespace zv::gpu::host {

class FftWisdom
{
public:
    /// The wisdom file for single precision and this thread count, from ZV_FFTW_WISDOM,
    /// XDG_CACHE_HOME and HOME; disabled when ZV_FFTW_WISDOM is "off" or no cache folder is known.
    static FftWisdom fromEnvironment(int threads);

    FftWisdom() = default;
    explicit FftWisdom(std::filesystem::path file);

    bool enabled() const { return !m_file.empty(); }
    const std::filesystem::path& file() const { return m_file; }

    /// Adds the file's wisdom to FFTW's. A missing file is normal (first run); an unreadable or
    /// unusable one is ignored with a warning. The caller holds the planner lock.
    bool importIntoFftw() const;

    /// Removes the temporary files that writers killed before their rename left in the folder:
    /// those named after a process that no longer exists. A live writer's file is never touched.
    void removeAbandonedTemporaries() const;

    /// Replaces the file by text: written to a temporary file in the same folder (owner-only,
    /// named after this process), then renamed over it, so a reader never sees half a file.
    /// Unchanged text is not written again. A failure is logged and leaves the previous file as
    /// it was. partWritten, when set, is called once part of the text is in the temporary file.
    bool save(const std::string& text, const std::function<void()>& partWritten = {});

private:
    std::filesystem::path m_file;
    std::string m_lastWritten;
};

} // namespace zv::gpu::host
