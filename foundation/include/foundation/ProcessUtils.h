#pragma once

// Operating-system services of the programs: child processes that end with the main process,
// memory figures, the console and the folder of the installed binaries.
//
// A child ends with the main process in two ways: the child asks the kernel for SIGKILL when its
// parent goes (makeChildDieWithParent, covers a crash or kill of the main process), and the main
// process kills every registered child that is still running when it exits normally. The main
// process is also a child subreaper, so that grandchildren whose parent ended are adopted by it
// rather than by init.

#include <boost/filesystem/path.hpp>

#include <cstdint>

class QProcess;

namespace zv {

struct PhysicalMemory
{
    std::uint64_t total = 0;     // bytes installed
    std::uint64_t available = 0; // bytes available now
};

/// Takes OpenSSL's process-wide state for the whole process, without the exit handler that frees it.
/// That handler, registered by whatever first uses OpenSSL (Qt's TLS back-end, the cloud client, a
/// signature check), runs before the static objects made earlier are destroyed: a pool thread that
/// ends among those destructions then runs OpenSSL's thread clean-up on freed state (a crash in
/// OPENSSL_sk_num, or a damaged heap, after the program's work is done). Call it before anything
/// can use OpenSSL: first thing in main, and in a library that uses OpenSSL as it is loaded (before
/// main); once OpenSSL has been initialised a call changes nothing.
void keepOpenSslToTheProcessEnd();

/// Makes this process the main process; meant to be called once per process, from main.
void registerMainProcess();

/// Puts a descendant process under the main process's watch: it is killed when the main process
/// exits. Failures are logged; nothing throws.
void registerChildProcess(int pid);

/// Makes the child that the process will start receive SIGKILL when its parent ends, and puts
/// it at the head of a process group of its own (its descendants join it unless they leave), so
/// that its tree can be ended together. The kernel ties the signal to the starting thread, so
/// start the process from a thread that lives as long as the process (the main thread).
/// Replaces any child-process modifier set before.
void makeChildDieWithParent(QProcess& process);

PhysicalMemory physicalMemory();

/// Resident size of this process in bytes; 0 when it cannot be read.
std::uint64_t procMemory();

} // namespace zv

namespace zv::system {

/// Programs started from a terminal already write to it here: nothing to attach.
void attachConsole();

/// The folder that holds the foundation library, whichever program loaded it.
boost::filesystem::path binFolder();

} // namespace zv::system
