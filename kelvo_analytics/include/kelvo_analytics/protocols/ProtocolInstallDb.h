#pragma once

// The installed-protocol database: the file "protocols.json" of the analytics folder, holding
// every analysis protocol known to the system as the property JSON form of an InstallInfoList.
// A record's "path" is the installed package file, or "/localhost/<port>" for a protocol whose
// server was started outside the system and listens on that local port.
//
// Nothing is saved implicitly: callers change the list and save when they are done. A file that
// could not be read is moved aside, not overwritten, by the next save.
//
// Thread: no lock; the engine creates the database and uses it from its own thread, which must
// run Qt events while addLocalhostProtocol asks the server.

#include <kelvo_analytics/protocols/InstallInfo.h>

#include <boost/filesystem/path.hpp>

#include <memory>

namespace zv::kelvo_analytics::protocols {

class ProtocolInstallDb
{
public:
    /// The database of "protocols.json" in the analytics folder of the public data folder.
    static std::unique_ptr<ProtocolInstallDb> create();

    /// Loads the file. Nothing at path gives an empty list. A file that cannot be opened, is no
    /// JSON, no property group or holds a record that cannot be read gives an empty list too,
    /// after the error "Wrong file format: <path>"; the file stays as it is until the next save. So
    /// does a file in the shared folder that another user could have changed ("Refused installed
    /// protocols: <reason>", as OwnedFile::open of foundation/OwnedFile.h judges it).
    explicit ProtocolInstallDb(const boost::filesystem::path& path);
    ~ProtocolInstallDb();
    ProtocolInstallDb(const ProtocolInstallDb&) = delete;
    ProtocolInstallDb& operator=(const ProtocolInstallDb&) = delete;

    InstallInfoList& protocols();
    const InstallInfoList& protocols() const;

    /// Appends the record of the protocol served on 127.0.0.1 at port, made from its server's
    /// "/metadata" (asked with a time-out of 2 s), with the path "/localhost/<port>" and the
    /// install date now. Never throws: a port outside 1..65535, no answer or metadata that make
    /// no record log the error "Cannot add local protocol service" and leave the list unchanged.
    /// Writes nothing to disk.
    void addLocalhostProtocol(unsigned port);

    /// Writes the whole list (a temporary file renamed over the old one). A file that could not
    /// be read at loading is first renamed "protocols.json.bad-<UTC time>" beside it; when that
    /// fails, nothing is written and zv::RuntimeError "Cannot keep the unreadable <path>: <reason>"
    /// is thrown. Failures of writing propagate. A database in the shared folder is written only
    /// when every level from the shared folder down to its folder is a real folder of this user
    /// (otherwise zv::RuntimeError "Refused analytics folder: <reason>"), and a link at its name is
    /// replaced, not followed.
    void save();

private:
    boost::filesystem::path m_path;
    std::unique_ptr<InstallInfoList> m_list;
    /// The file at m_path could not be read and is still to be moved aside.
    bool m_keepAside = false;
};

} // namespace zv::kelvo_analytics::protocols
