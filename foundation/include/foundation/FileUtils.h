#pragma once

// Opening, reading, creating, copying, listing, searching and removing files and folders.
// Every failure to open or read a file is logged on "Foundation" and thrown as std::runtime_error;
// folder operations let boost::filesystem::filesystem_error through.

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/path.hpp>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <string>
#include <vector>

namespace zv {

/// Opens the stream on path with mode plus the output bit. Throws "File <path> is already
/// opened" for a stream that is open, "Could not open file: <path>" when opening fails.
void openFile(boost::filesystem::ofstream& stream, const boost::filesystem::path& path, int mode);
void openFile(QFile& file, const QString& name, QFlags<QIODeviceBase::OpenModeFlag> mode);
void openFile(QFile& file, const boost::filesystem::path& path, QFlags<QIODeviceBase::OpenModeFlag> mode);

/// The whole file. Throws "File does not exist: <path>" or "Cannot read from file: <path>".
QByteArray readFile(const boost::filesystem::path& path);

/// Creates the folder and its parents; an existing folder is no error.
void createDir(const boost::filesystem::path& path);
/// Removes whatever is at path with everything below it; nothing there is no error.
void removeDir(const boost::filesystem::path& path);
/// Afterwards the folder exists and is empty.
void cleanOrCreateDir(const boost::filesystem::path& path);
/// Copies the source tree into a new target folder; fails at once when the target exists.
void copyDir(const boost::filesystem::path& source, const boost::filesystem::path& target);

/// Whether path is base or lies below it, lexically (after normalisation, no ".." leading out).
bool liesIn(const boost::filesystem::path& path, const boost::filesystem::path& base);

/// Makes folder with its missing levels, for a folder below base that other users may change (the
/// folder every user shares): base and every level from base down to folder must be a folder
/// itself, not a link to one, owned by this process's user. Missing levels are created (base with
/// its parents, the levels below it one by one, each checked before the next). Empty when every
/// level is such a folder; otherwise why not, and nothing is created below the refused level.
/// The levels below base that are made here are made 0755, whatever the umask.
/// A folder that does not lie below base (lexically, no ".." element) is refused as well.
std::string createOwnedFolders(const boost::filesystem::path& base, const boost::filesystem::path& folder);

/// For what an installer unpacks where other users may look (the folder every user shares): makes
/// folder with the levels from below base down to it that are missing, and gives every one of those
/// levels, made now or before, the mode 0755 whatever the umask. Each is made with that mode
/// already, so that none is ever open to others. Empty when done; otherwise why not ("the folder
/// <level> cannot be made: <system text>", "... cannot be made: something else is there" for a
/// link or a file in its place, "... cannot be given its mode: <system text>"), and nothing is made
/// below that level. base itself is neither made nor changed; folder must lie below it (lexically).
std::string createSharedFolders(const boost::filesystem::path& base, const boost::filesystem::path& folder);

/// Full paths of the folders (foldersOnly) or of everything else, in file-system order.
std::vector<boost::filesystem::path> listDir(const boost::filesystem::path& folder, bool recursive, bool foldersOnly);
/// The first file below folder whose name is fileName (exact, case-sensitive); empty if none.
boost::filesystem::path searchFileInDir(const boost::filesystem::path& folder, const boost::filesystem::path& fileName);

} // namespace zv
