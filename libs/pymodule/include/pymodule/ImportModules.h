#pragma once

// The sibling modules that a module imports before it registers its own classes, so that their
// bound types are known when it uses them as bases, parameters or results.

#include <pymodule/Pybind.h>

#include <string>

namespace zv::python {

/// Imports the modules of a comma-separated list in order, each piece exactly as written (an
/// empty piece is an empty name and fails); an empty list imports nothing. The first import that
/// fails raises its Python error and stops the list.
inline void importModules(pybind11::module_& /*module*/, const std::string& list)
{
    if (list.empty())
        return;
    std::string::size_type start = 0;
    for (;;) {
        const auto end = list.find(',', start);
        const std::string name = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        pybind11::module_::import(name.c_str());
        if (end == std::string::npos)
            return;
        start = end + 1;
    }
}

} // namespace zv::python
