/*
 * Turns the decimal text of a millisecond count into Annotations whose time point is in seconds.
 */
#include "SetMsec.h"

#include <stdexcept>

namespace zv::storage::mds {

annotations::Annotations annotationsAtSetMsec(const std::string& setMsec)
{
    long long milliseconds = 0;
    // The same texts on every standard library.
    try {
        milliseconds = std::stoll(setMsec);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("invalid stoll argument");
    } catch (const std::out_of_range&) {
        throw std::out_of_range("stoll argument out of range");
    }
    // Dividing as double keeps the fraction: "1500" gives 1.5 seconds, where integer division
    // would give 1.
    return annotations::Annotations(annotations::Annotations::Seconds(static_cast<double>(milliseconds) / 1000.0));
}

} // namespace zv::storage::mds
