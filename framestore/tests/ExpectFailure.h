#pragma once

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <typeinfo>

namespace zv::test {

/// Runs action and expects it to throw E with exactly message, logged at error level first.
template <typename E, typename F>
void expectLoggedThrow(F&& action, const std::string& message)
{
    LogCapture log;
    try
    {
        action();
        ADD_FAILURE() << "no exception; expected \"" << message << "\"";
    }
    catch (const E& error)
    {
        EXPECT_EQ(std::string(error.what()), message);
    }
    catch (const std::exception& error)
    {
        ADD_FAILURE() << "unexpected " << typeid(error).name() << ": " << error.what();
    }
    EXPECT_TRUE(log.contains(" " + message, spdlog::level::err)) << "not logged: " << message;
}

} // namespace zv::test
