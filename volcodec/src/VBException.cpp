/*
 * Turns a numeric file error code into text and builds the exception that carries code, file and
 * line.
 */
#include "volcodec/VBException.h"

#include <fmt/format.h>

#include <array>

// Codes start at 1, so code 2 reads texts[1] and gives "Bad stream (2)". A code outside 1 to 7
// gets the general text, without its number.
std::string VBException::codeText(int code)
{
    // The spelling of code 3 is the one older tools match on; keep it.
    static const std::array<const char*, 7> texts{"Unknown format",
                                                  "Bad stream",
                                                  "Inconsistant file type",
                                                  "Read only",
                                                  "Compression failure",
                                                  "Invalid operation",
                                                  "Unexpected or corrupted file content"};
    if (code < 1 || code > static_cast<int>(texts.size()))
        return "Unexpected failure";
    return fmt::format("{} ({})", texts[static_cast<std::size_t>(code - 1)], code);
}

// The what() text joins all three parts, as in "Bad stream (2) in a.cpp:10"; the members keep them
// separately for callers that branch on the code.
VBException::VBException(int code, const std::string& file, int line)
    : std::runtime_error(fmt::format("{} in {}:{}", codeText(code), file, line)), m_code(code), m_file(file),
      m_line(line)
{
}
