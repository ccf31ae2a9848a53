#pragma once

// FFTW's wisdom for this user and machine: the file in the user cache folder that lets a later
// process make the same plans without measuring again.

#include <filesystem>
#include <functional>
#include <optional>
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

    /// The file beside this one that keeps the planner's own records of the plans in it
    /// (FftPlanRecords), saved and cleaned up the same way.
    FftWisdom records() const;

    /// The file's text; none when the file is missing (first run), or is unreadable or too large
    /// (with a warning).
    std::optional<std::string> readText() const;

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

    /// Whether text is what this object last wrote to the file.
    bool holds(const std::string& text) const { return !m_lastWritten.empty() && text == m_lastWritten; }

private:
    std::filesystem::path m_file;
    std::string m_lastWritten;
};

} // namespace zv::gpu::host
