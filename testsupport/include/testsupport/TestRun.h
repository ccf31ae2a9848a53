#pragma once

namespace zv::test {

/// The part of every test main after its Qt application exists: GoogleTest's arguments, the
/// logger with this process's log file in the working folder, the tests, then the logger's flush
/// and reset. Returns the tests' result.
int runTestsWithLog(int& argc, char** argv);

} // namespace zv::test
