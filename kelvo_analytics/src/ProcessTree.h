#pragma once

// Ending a child process together with everything it started. The child leads a process group
// of its own (makeChildDieWithParent); descendants that left the group are found through their
// parent links in /proc while the tree is held still.

#include <vector>

namespace zv::kelvo_analytics {

/// The ids of every living descendant of pid, parents before their children.
std::vector<int> descendantsOf(int pid);

/// Ends pid (reached through leaderFd, a process descriptor opened while it lived), its process
/// group and every descendant. A failure to signal the group is logged as the warning
/// "Process <pid> could not be terminated (error code: <errno>)"; nothing throws. Without a pid or
/// a descriptor (the process never ran) nothing is signalled: the id could name a stranger.
void killProcessTree(int pid, int leaderFd);

} // namespace zv::kelvo_analytics
