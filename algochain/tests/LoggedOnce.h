#pragma once

// Expects a call to log one line with the message and then throw E carrying exactly it.

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <typeinfo>

namespace zv::test {

template <class E, class F>
void expectLoggedOnce(F&& action, const std::string& message)
{
    LogCapture log;
    try {
        action();
        ADD_FAILURE() << "no exception; expected \"" << message << "\"";
    } catch (const E& error) {
        EXPECT_EQ(std::string(error.what()), message);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "unexpected " << typeid(error).name() << ": " << error.what();
    }
    EXPECT_EQ(log.matching(" " + message).size(), 1u) << "not logged once: " << message;
}

} // namespace zv::test
