#pragma once

// Another user of the workstation, played by a child process with user and group ids of its own:
// what they can do to the folders every user shares is what the system does to them.

#include <string>
#include <vector>

#include <sys/types.h>

namespace zv::test {

/// A user id no account of this machine uses, and a group through which users share a folder.
inline constexpr uid_t OTHER_USER_ID = 4001;
inline constexpr gid_t SHARED_GROUP_ID = 4002;

/// Empty when this process can act as another user (it runs as root); otherwise why not, for the
/// skip.
std::string otherUserUnavailable();

/// Runs the shell command as user uid with group gid and the supplementary groups given, in a
/// forked child, and waits for it: its exit status, 126 when it could not become that user, or
/// 128 + the signal that ended it. Nothing allocates in the child before the command starts.
int runShellAs(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::string& command);

} // namespace zv::test
