#include "kelvo_analytics/Constants.h"

namespace zv::kelvo_analytics {

const std::vector<protocols::Requirement> STANDARD_LIBRARIES{
    {"numpy", "1.19.2", EmbeddedPython()}, {"pandas", "1.1.2", EmbeddedPython()},
    {"pillow", "7.2.0", EmbeddedPython()}, {"python-dateutil", "2.8.1", EmbeddedPython()},
    {"pytz", "2020.1", EmbeddedPython()},  {"six", "1.14.0", EmbeddedPython()},
};

} // namespace zv::kelvo_analytics
