#pragma once

// The content of a dump file: a text record of one crash. Everything here is
// async-signal-safe (no allocation, no locks, no stdio), as it runs on a crashing thread.

#include <sys/types.h>
#include <ucontext.h>

#include <cstddef>

namespace zv::crashguard {

/// Length of a dump identifier, 8-4-4-4-12 lower-case hexadecimal digits.
inline constexpr std::size_t DUMP_ID_LENGTH = 36;
/// Extension of every dump file.
inline constexpr char DUMP_EXTENSION[] = ".dmp";

/// What a dump records of one crash.
struct CrashInfo
{
    const char* reason = "signal"; // "signal" or "std::terminate"
    int signal = 0;
    int code = 0;                        // si_code of the signal
    const void* address = nullptr;       // faulting address; null when the signal carries none
    const ucontext_t* context = nullptr; // registers of the crashing thread
    pid_t thread = 0;                    // OS thread id, as the log lines print it
    void* const* frames = nullptr;       // return addresses, innermost first
    int frameCount = 0;
};

/// Writes a fresh random identifier (version 4) and a terminating zero into out.
void makeDumpId(char (&out)[DUMP_ID_LENGTH + 1]);

/// Writes the dump to fd: process, thread, signal, address, registers, backtrace and the
/// module map read from mapsFd (an open /proc/<pid>/maps, read from its start; -1 for none).
/// Returns false when a write failed.
bool writeDumpFile(int fd, const CrashInfo& info, int mapsFd);

/// Name of a signal ("SIGSEGV"), "signal" for one without a name here.
const char* signalName(int signal);

} // namespace zv::crashguard
