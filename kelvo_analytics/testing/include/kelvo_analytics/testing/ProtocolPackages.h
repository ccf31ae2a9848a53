#pragma once

// The project's own test protocol packages (kelvo_analytics/tests/protocols/) as the engine meets
// them: a package's files zipped into a ".ka" archive, packages bundled into an application
// module ".zip", and a real interpreter reached through a "python" folder of the test's own.

#include <storage/accessors/libzip/ZipMemoryAccessor.h>

#include <boost/filesystem/path.hpp>

#include <QByteArray>

#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace zv::kelvo_analytics::testing {

/// Entry names (relative, "/"-separated) and their bytes.
using PackageFiles = std::map<std::string, QByteArray>;

/// The folder of the named package under kelvo_analytics/tests/protocols/.
boost::filesystem::path testPackageFolder(const std::string& name = "cellcount");
/// Every file below folder, by relative name.
PackageFiles readPackageFolder(const boost::filesystem::path& folder);
/// The named test package's files.
PackageFiles testPackage(const std::string& name = "cellcount");

/// The files as a zip archive in memory (what a ".ka" holds).
std::unique_ptr<storage::ZipMemoryAccessor> zipPackage(const PackageFiles& files);
/// The bytes of that archive.
QByteArray zipBytes(const PackageFiles& files);
/// Writes an application module: a zip file whose entries are the given names and bytes.
void writeModule(const boost::filesystem::path& path, const PackageFiles& entries);

/// The system's interpreter, with NumPy, SciPy and scikit-image.
boost::filesystem::path systemPython();
/// Makes folder/"python"/bin/python3 a link to the system's interpreter and returns it.
boost::filesystem::path linkPython(const boost::filesystem::path& folder);
/// Makes python (its folders too, when missing) a small program of this user's that runs the
/// system's interpreter with its arguments: an installed distribution's interpreter as a
/// protocol's selection takes it, a file of its own and not a link. False when it could not.
bool placePythonLauncher(const boost::filesystem::path& python);

/// True once the process has ended (also when it was gone already), false when it still runs
/// after timeout. Waits on the process itself, not on a clock.
bool waitForProcessEnd(int pid, std::chrono::milliseconds timeout);
/// The process id written (as decimal text, in one step) into file by another process; 0 after
/// timeout. Usable from any thread.
int waitForPidFile(const boost::filesystem::path& file, std::chrono::milliseconds timeout);

} // namespace zv::kelvo_analytics::testing
