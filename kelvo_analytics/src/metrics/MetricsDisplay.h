#pragma once

// The metrics the user has hidden in the metric views, kept from one run of the application to
// the next in "HiddenMetrics.json" of the per-user metrics-list folder: read when the engine
// starts, written back when it ends.
//
// Threads: used from the engine facade's caller only; nothing is guarded.

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <set>

namespace zv::kelvo_analytics {

class MetricsDisplay
{
public:
    /// Reads the file when there is one; an unreadable or malformed file is logged and read as
    /// no hidden metrics.
    MetricsDisplay();
    MetricsDisplay(const MetricsDisplay&) = delete;
    MetricsDisplay& operator=(const MetricsDisplay&) = delete;
    /// Writes the file, replacing it all at once (a failed or killed write keeps the previous
    /// one); failures are logged, never thrown.
    ~MetricsDisplay();

    void hideMetric(std::int64_t metric);
    /// The number of ids removed: 0 or 1.
    std::size_t showMetric(std::int64_t metric);
    const std::set<std::int64_t>& hiddenMetrics() const;

private:
    /// zv::RuntimeError "Couldn't parse json: <cause>", "Couldn't parse json. Wrong key.",
    /// "Cannot parse the metrics to hide. hiddenMetrics must be an array."; an element that is not
    /// a 32-bit whole number reads as 0.
    static std::set<std::int64_t> readHiddenMetrics(const boost::filesystem::path& path);
    static void writeHiddenMetrics(const boost::filesystem::path& path, const std::set<std::int64_t>& metrics);

    boost::filesystem::path m_path;
    std::set<std::int64_t> m_hidden;
};

} // namespace zv::kelvo_analytics
