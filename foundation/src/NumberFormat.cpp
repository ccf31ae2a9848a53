#include "foundation/NumberFormat.h"

#include <locale>
#include <sstream>

namespace zv {

std::string byteAsCorrectUnit(unsigned long long bytes)
{
    if (bytes < (1ULL << 10))
        return std::to_string(bytes) + "B";
    if (bytes < (1ULL << 20))
        return std::to_string(bytes >> 10) + "KB";
    if (bytes < (1ULL << 30))
        return std::to_string(bytes >> 20) + "MB";
    return std::to_string(bytes >> 30) + "GB";
}

std::string convertToString(double value)
{
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream.precision(17);
    stream << value;
    return stream.str();
}

} // namespace zv
