#pragma once

// The interpreter that the analysis application embeds, started in a test program as the
// application starts it: once for the program's whole run (a GoogleTest environment, registered by
// one source of the program), its lock given up by the main thread while the tests run, so that
// the engine's pool threads can take it.

#include <gtest/gtest.h>

#include <string>

namespace zv::kelvo_analytics::testing {

class EmbeddedPythonEnvironment : public ::testing::Environment
{
public:
    /// Starts the interpreter and releases its lock.
    void SetUp() override;
    /// Takes the lock back and ends the interpreter.
    void TearDown() override;
};

/// Runs Python statements in the interpreter's __main__ namespace, on the calling thread with the
/// lock taken for the call. A Python error is thrown as std::runtime_error with its text.
void runPython(const std::string& code);
/// The str() of a Python expression evaluated in __main__ the same way.
std::string evalPython(const std::string& expression);

} // namespace zv::kelvo_analytics::testing
