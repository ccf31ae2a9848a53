/*
 * Turns the planner's records into text and back. Parsing matches the first line against the
 * header, then splits each further line into words and checks every field before the record enters
 * the map; another header gives an empty map. Formatting writes the fields in the order in which
 * parseLine indexes them, so the two must change together.
 */
#include "FftPlanRecords.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace zv::gpu::host {
namespace {

constexpr std::string_view HEADER = "zv-fft-plans 2";
// FFTW plans no extent this large in single precision on any machine this runs on.
constexpr int MAX_EXTENT = 1 << 24;

// Runs of spaces count as one separator, so " 3  96" gives "3" and "96". The views point into line
// and live no longer than its text.
std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && line[at] == ' ')
            ++at;
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (end > at)
            out.push_back(line.substr(at, end - at));
        at = end;
    }
    return out;
}

// The whole word must be the number: "12x" stops early and is refused. An out-of-range number is
// still written to value, so only the result tells whether to use it.
bool integer(std::string_view word, int low, int high, int& value)
{
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    return error == std::errc() && end == word.data() + word.size() && value >= low && value <= high;
}

bool flag(std::string_view word, bool& value)
{
    int n = 0;
    if (!integer(word, 0, 1, n))
        return false;
    value = n == 1;
    return true;
}

bool seconds(std::string_view word, double& value)
{
    // from_chars also accepts inf and nan, hence the finite check.
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    return error == std::errc() && end == word.data() + word.size() && std::isfinite(value) && value >= 0
           && value < 1e6;
}

// On false, key and record may be partly filled and must be dropped.
bool parseLine(std::string_view line, FftPlanKey& key, FftPlanRecord& record)
{
    const auto w = words(line);
    if (w.size() != 11)
        return false;
    FftShape& s = key.shape;
    int sign = 0;
    bool ok = integer(w[0], 1, 3, s.rank) && integer(w[1], 1, MAX_EXTENT, s.n[0])
              && integer(w[2], 1, MAX_EXTENT, s.n[1]) && integer(w[3], 1, MAX_EXTENT, s.n[2])
              && integer(w[4], 1, MAX_EXTENT, s.batch) && integer(w[5], -1, 1, sign) && sign != 0
              && flag(w[6], key.inPlace) && flag(w[7], key.aligned) && flag(w[8], key.serial)
              && seconds(w[10], record.seconds);
    // Extents past the rank are 1, as the layer makes its keys.
    for (int i = s.rank; ok && i < 3; ++i)
        ok = s.n[i] == 1;
    key.sign = sign;
    record.quiet = w[9] == "quiet";
    return ok && (record.quiet || w[9] == "busy");
}

} // namespace

FftPlanRecords parseFftPlanRecords(std::string_view text)
{
    FftPlanRecords records;
    std::size_t at = 0;
    bool first = true;
    while (at < text.size() && records.size() < MAX_FFT_PLAN_RECORDS) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        // Past a last line without a newline this is size + 1, which ends the loop before substr
        // sees it.
        at = end + 1;
        if (std::exchange(first, false)) {
            if (line != HEADER)
                return {};
            continue;
        }
        FftPlanKey key{};
        FftPlanRecord record;
        if (parseLine(line, key, record))
            records[key] = record;
    }
    return records;
}

bool fftPlanRecordsOfThisVersion(std::string_view text)
{
    return text.substr(0, text.find('\n')) == HEADER;
}

std::string formatFftPlanRecords(const FftPlanRecords& records)
{
    std::string text(HEADER);
    text += '\n';
    for (const auto& [key, record] : records) {
        const FftShape& s = key.shape;
        char line[160];
        // Seventeen significant digits tell any two doubles apart. The widest line takes 109
        // characters, so none is cut.
        std::snprintf(line, sizeof line, "%d %d %d %d %d %d %d %d %d %s %.17g\n", s.rank, s.n[0], s.n[1], s.n[2],
                      s.batch, key.sign, key.inPlace ? 1 : 0, key.aligned ? 1 : 0, key.serial ? 1 : 0,
                      record.quiet ? "quiet" : "busy", record.seconds);
        text += line;
    }
    return text;
}

} // namespace zv::gpu::host
