#pragma once

// The binding library, safe to include beside Qt: Python's headers name a member "slots", which
// is one of Qt's keywords.

#pragma push_macro("slots")
#undef slots
#include <pybind11/pybind11.h>
#pragma pop_macro("slots")
