#pragma once

// Unpacking the libraries an application module carries under "libs/": a protocol's Python
// distribution and the packages its requirements name. Entry names come from the archive and go
// through storage's extraction checks; a file already in the target folder is kept as it is.

#include <foundation/Path.h>

#include <boost/filesystem/path.hpp>

#include <QByteArray>

#include <string>

namespace zv {
class IFileSystem;
}

namespace zv::kelvo_analytics {

class ApplicationModulesAccessor;
class PythonDistrib;

namespace protocols {
class ProtocolInfo;
class Requirement;
} // namespace protocols

/// Unpacks the module entry "libs/<packageName>" (itself a zip archive) into targetFolder. An
/// absolute name, a ".." element, a link entry or a link on the way refuses the entry; a
/// targetFolder in the shared folder whose levels from the shared folder down are not all real
/// folders of this user ("Refused library folder: <reason>") refuses the library; any failure
/// logs "Could not install library: <displayName>" and is thrown on. The archive and its entries
/// are streamed to disk in parts: an archive of more than limits::LIBRARY_SIZE, or entries that
/// together unpack to more, refuse the library (what an entry declares is judged before it is
/// read; data past it end the read), and a refused entry leaves no file. What it makes is 0755 for
/// folders and 0644 for files, whatever the umask.
void installLibrary(const ApplicationModulesAccessor& module, const std::string& packageName,
                    const std::string& displayName, IFileSystem& fileSystem, const Path& targetFolder);
/// Puts the bytes at file (in a folder of this user's own), as a file nobody else may write (0644,
/// whatever the umask) from its creation on; whatever was at the name is replaced, not followed.
/// Throws zv::RuntimeError "Cannot write <file>: <reason>" (logged).
void writeSharedFile(const boost::filesystem::path& file, const QByteArray& bytes);

/// The distribution's package into its install path.
void installPythonDistribution(const PythonDistrib& distrib, const ApplicationModulesAccessor& module,
                               IFileSystem& fileSystem);
/// The requirement's wheel into its install path.
void installRequirement(const protocols::Requirement& requirement, const ApplicationModulesAccessor& module,
                        IFileSystem& fileSystem);

/// Why what the protocol runs and loads from the folder every user shares must not be used; empty
/// when it may. Its Python (when installed there) and the folders of its requirements are used
/// only as OwnedFile::open (foundation/OwnedFile.h) accepts them: this user's or root's, no link,
/// nothing on the way that others may rename or change. One that is not there is left to the
/// callers that report it missing.
std::string untrustedLibraryReason(const protocols::ProtocolInfo& protocol);

/// Whether a package entry's uuid part reads as a uuid (8-4-4-4-12 hexadecimal digits) and its
/// version part holds only numbers separated by "-": both build the installed file's name.
bool isInstallableFileName(const std::string& uuid, const std::string& version);

} // namespace zv::kelvo_analytics
