#pragma once

// The process-wide evaluator, for the library's own sources and its tests.

#include <QString>

namespace zv::python::detail {

struct PythonLocations
{
    QString path;
    QString home; // empty: the interpreter keeps its own home
};

/// The locations of a bundled Python beside the application in folder app (forward slashes).
PythonLocations bundledLocations(const QString& app);
/// What this platform uses: the application folder first, then the bundled folders that exist,
/// joined by the platform's separator; the home only when app/python holds a standard library of
/// this interpreter's version.
PythonLocations platformLocations(const QString& app);

/// Makes the calling thread the receiver of code executed from other threads, until its Python
/// thread state ends; throws without an evaluator.
void receiveOnCallingThread();

} // namespace zv::python::detail
