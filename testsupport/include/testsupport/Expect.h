#pragma once

#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <typeinfo>

namespace zv::test {

/// The message of the E that call throws; "no exception" when it returns. Any other exception
/// passes through, so the test fails on it.
template <typename E = std::exception, typename F>
std::string messageOf(F&& call)
{
    try {
        call();
    } catch (const E& e) {
        return e.what();
    }
    return "no exception";
}

/// Runs action and expects it to throw E with exactly message.
template <typename E, typename F>
void expectThrowWithMessage(F&& action, const std::string& message)
{
    try {
        action();
        ADD_FAILURE() << "no exception; expected \"" << message << "\"";
    } catch (const E& error) {
        EXPECT_EQ(std::string(error.what()), message);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "unexpected " << typeid(error).name() << ": " << error.what();
    }
}

/// Runs action and expects it to throw E with exactly message, logged at level (error unless
/// given) before the throw.
template <typename E, typename F>
void expectLoggedThrow(F&& action, const std::string& message, spdlog::level::level_enum level = spdlog::level::err)
{
    LogCapture log;
    expectThrowWithMessage<E>(action, message);
    EXPECT_TRUE(log.contains(" " + message, level)) << "not logged: " << message;
}

/// Runs action and expects it to throw E with exactly message, logged once (one line at any
/// level) before the throw.
template <typename E, typename F>
void expectLoggedOnce(F&& action, const std::string& message)
{
    LogCapture log;
    expectThrowWithMessage<E>(action, message);
    EXPECT_EQ(log.matching(" " + message).size(), 1u) << "not logged once: " << message;
}

} // namespace zv::test
