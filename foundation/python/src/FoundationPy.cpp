// FoundationPy: the feature flags, for Python code. Importing it reads the user's features.json,
// so that a script sees the flags the applications see.

#include <definitions/sarnik/zv_paths.h>
#include <foundation/FeatureFlagsRegistry.h>
#include <foundation/Features.h>

#include <pymodule/NativeStreams.h>

#include <pybind11/stl.h>

#include <map>
#include <string>

namespace py = pybind11;

PYBIND11_MODULE(FoundationPy, m)
{
    zv::python::redirectNativeStreams(m);
    zv::FeatureFlagsRegistry::getInstance().readConfiguration(zv::getUserQuorDirPath() / "features.json");

    py::class_<zv::Flag>(m, "Flag").def_property_readonly("enabled",
                                                          [](const zv::Flag& flag) { return static_cast<bool>(flag); });

    auto features = py::class_<zv::Features>(m, "Features");
    features.def_property_readonly_static("list", [](const py::object&) {
        std::map<std::string, zv::Flag> copies;
        for (const auto& [name, flag] : zv::Features::list)
            copies.emplace(name, flag);
        return copies;
    });
    // Flags registered after the import are listed by list but get no attribute of their own.
    for (const auto& [name, flag] : zv::Features::list)
        features.def_property_readonly_static(name.c_str(), [flag = flag](const py::object&) { return flag; });
}
