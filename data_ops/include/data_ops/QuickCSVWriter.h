#pragma once

// The comma-separated tables of the extractions: fields separated by ",", rows ended by CR LF,
// text in double quotes with inner quotes doubled, empty text and NaN as empty fields, numbers in
// the stream's default format, no byte-order mark. Used by one thread.

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/path.hpp>

#include <cmath>
#include <string>
#include <type_traits>

namespace zv::data_ops {

class QuickCSVWriter : public boost::filesystem::ofstream
{
public:
    /// Creates or truncates the file. zv::RuntimeError "Could not open file: <quoted path>" when
    /// it cannot be opened.
    explicit QuickCSVWriter(const boost::filesystem::path& path);
    /// Closes the file if close has not; a write error can then only be logged (critical).
    ~QuickCSVWriter() override;

    QuickCSVWriter& writeText(const std::string& text);
    template <typename T>
    QuickCSVWriter& writeNumber(T value)
    {
        static_assert(std::is_arithmetic_v<T>);
        separate();
        if constexpr (std::is_floating_point_v<T>) {
            if (std::isnan(value))
                return *this;
        }
        *this << value;
        return *this;
    }
    QuickCSVWriter& endLine();

    /// Writes what is buffered and closes the file; zv::RuntimeError "Could not write file:
    /// <quoted path>" when anything written since the open did not reach the file.
    void close();

private:
    void separate();

    boost::filesystem::path m_path;
    bool m_atLineStart = true;
};

/// Whole seconds of a duration (truncated) as hours:minutes:seconds, each at least two digits.
std::string formatDuration(double seconds);

} // namespace zv::data_ops
