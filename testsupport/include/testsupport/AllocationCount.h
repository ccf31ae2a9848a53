#pragma once

// Every allocation of a process, counted: a program that links testsupport_allocations has its
// malloc, calloc, realloc and aligned allocations counted on their way to the C library's. Not
// under a sanitizer, whose allocator stands in for the C library's: nothing is counted there. A
// program of its own links it, since the forwarders stand in for the C library's in the whole
// process.

namespace zv::test {

/// Whether this build counts allocations (false under a sanitizer).
bool countsAllocations();

/// The allocations made by the process so far.
long long allocationCount();

} // namespace zv::test
