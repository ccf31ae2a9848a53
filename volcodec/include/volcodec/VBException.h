#pragma once

#include <stdexcept>
#include <string>

/// File error of the legacy volume-buffer classes. Codes: 1 unknown format, 2 bad stream,
/// 3 inconsistent file type, 4 read only, 5 compression failure, 6 invalid operation,
/// 7 unexpected or corrupted file content; what() names the code, the source file and line.
class VBException : public std::runtime_error
{
public:
    VBException(int code, const std::string& file, int line);

    int code() const { return m_code; }
    const std::string& file() const { return m_file; }
    int line() const { return m_line; }

    /// The text of a code alone: "Bad stream (2)", or "Unexpected failure" outside 1 to 7.
    static std::string codeText(int code);

private:
    int m_code;
    std::string m_file;
    int m_line;
};
