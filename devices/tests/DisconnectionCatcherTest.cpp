/*
 * Tests how DisconnectionCatcher treats a call that throws: a Disconnection from a known module
 * becomes a ZVError passed to the handler, and a call with a result then returns the given
 * fallback. Other exceptions leave the catcher unchanged and unreported. Most tests feed throwing
 * lambdas, often made by losing, to run, wrap or onDisconnection and then inspect the errors that
 * a Recorder collected. The last test checks that call and handler share one thread when the work
 * is posted elsewhere.
 */
#include "devices/utils/DisconnectionCatcher.h"

#include "devices/CapabilitiesDescription.h"
#include "devices/UserErrors.h"

#include <hardware/Disconnection.h>
#include <testsupport/ServerThread.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using zv::devices::Disconnection;
using zv::devices::ModuleType;
using zv::devices::utils::DisconnectionCatcher;

/// A catcher whose handler keeps every record it is given.
struct Recorder
{
    std::vector<ZVError> errors;
    // The handler captures this, so a Recorder must stay where it was built: the catcher in a copy
    // would still append to the errors of the original. The vector is declared first so that it
    // exists before the catcher and outlives it.
    DisconnectionCatcher catcher{[this](const ZVError& error) { errors.push_back(error); }};
};

// Captures module by value, so the returned function stays valid after this call has ended.
std::function<void()> losing(ModuleType module)
{
    return [module] { throw Disconnection(module, "lost in the test"); };
}

TEST(DisconnectionCatcher, EachModuleGivesItsOwnRecord)
{
    struct Case
    {
        int module;
        std::string problem;
    };
    // Modules 0 and 1 share their wording and differ just in the code, 3.9 against 3.11, so the
    // code has to be part of the comparison. The codes do not follow the module order: 2 gives
    // 3.10 and 3 gives 3.13.
    const std::vector<Case> cases{
        {0, "err.3.9 The connection to microscope was interrupted"},
        {1, "err.3.11 The connection to microscope was interrupted"},
        {2, "err.3.10 The connection to camera was interrupted"},
        {3, "err.3.13 The connection to motorised stage was interrupted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        const auto module = static_cast<ModuleType>(c.module);
        Recorder run;
        run.catcher.run(losing(module));
        Recorder runWithResult;
        // The call throws before it has a result, so the false seen here is the fallback.
        EXPECT_FALSE(runWithResult.catcher.run<bool>(
            [module]() -> bool { throw Disconnection(module, "lost in the test"); }, false));
        Recorder direct;
        direct.catcher.onDisconnection(module);
        // Each way in has its own recorder, so a missing report in one cannot be hidden by a
        // double report in another.
        for (const Recorder* recorder : {&run, &runWithResult, &direct}) {
            ASSERT_EQ(recorder->errors.size(), 1u);
            EXPECT_EQ(recorder->errors[0].problem, c.problem);
            EXPECT_EQ(recorder->errors[0].type, ZVError::Error);
        }
    }
}

TEST(DisconnectionCatcher, OtherModuleValuesAreSwallowedWithoutReport)
{
    // Takes the two values just above the reported range 0 to 3, one below it and one far outside.
    for (int value : {4, 5, -1, 1000}) {
        SCOPED_TRACE(value);
        const auto module = static_cast<ModuleType>(value);
        Recorder recorder;
        EXPECT_NO_THROW(recorder.catcher.run(losing(module)));
        // Without a report the caller still gets the fallback: -7 comes back although the handler
        // was not called.
        EXPECT_EQ(recorder.catcher.run<int>([module]() -> int { throw Disconnection(module, "lost in the test"); }, -7),
                  -7);
        recorder.catcher.onDisconnection(module);
        EXPECT_TRUE(recorder.errors.empty());
    }
}

TEST(DisconnectionCatcher, OtherExceptionsPassThroughUnchanged)
{
    Recorder recorder;
    EXPECT_THROW(recorder.catcher.run([] { throw std::runtime_error("What axis?"); }), std::runtime_error);
    // The fallback true is not used here; it stands in for a result after a Disconnection, not
    // after other exceptions.
    EXPECT_THROW(recorder.catcher.run<bool>([]() -> bool { throw std::logic_error("broken"); }, true),
                 std::logic_error);
    // The thrown int is not derived from std::exception, so this also covers exceptions outside
    // that hierarchy. The second pair of parentheses calls the wrapped function.
    EXPECT_THROW(recorder.catcher.wrap([] { throw 42; })(), int);
    EXPECT_TRUE(recorder.errors.empty());
}

TEST(DisconnectionCatcher, AResultIsReturnedAsItIsEvenWhenItEqualsTheFallback)
{
    Recorder recorder;
    EXPECT_TRUE(recorder.catcher.run<bool>([] { return true; }, false));
    // Result and fallback are both false, so the value cannot tell which one came back; the empty
    // error list at the end shows that no disconnection was reported.
    EXPECT_FALSE(recorder.catcher.run<bool>([] { return false; }, false));
    EXPECT_EQ(recorder.catcher.run<std::string>([] { return std::string("model"); }, "none"), "model");
    int calls = 0;
    recorder.catcher.run([&] { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(recorder.errors.empty());
}

TEST(DisconnectionCatcher, TheFallbackIsACopyOfTheGivenValue)
{
    Recorder recorder;
    const std::vector<int> fallback{1, 2, 3};
    const std::vector<int> result = recorder.catcher.run<std::vector<int>>(
        []() -> std::vector<int> { throw Disconnection(ModuleType::Camera, "lost in the test"); }, fallback);
    EXPECT_EQ(result, fallback);
    // Different buffers mean the caller owns its result and can change it without touching the
    // fallback.
    EXPECT_NE(result.data(), fallback.data());
    ASSERT_EQ(recorder.errors.size(), 1u);
}

TEST(DisconnectionCatcher, ACapabilitiesQueryFallsBackToTheGivenRecord)
{
    using zv::devices::CapabilitiesDescription;
    const CapabilitiesDescription fallback("none", true, false, false,
                                           CapabilitiesDescription::AvailableFluoModuleConfigurations(), "", false);
    Recorder recorder;
    const CapabilitiesDescription lost = recorder.catcher.run<CapabilitiesDescription>(
        []() -> CapabilitiesDescription { throw Disconnection(ModuleType::Fluo, "lost in the test"); }, fallback);
    EXPECT_TRUE(lost == fallback);
    ASSERT_EQ(recorder.errors.size(), 1u);
    // Fluo is reported with the same text as the FluoDisconnection record, so this check follows a
    // change of its wording.
    EXPECT_EQ(recorder.errors[0].problem, zv::devices::FluoDisconnection().problem);

    const CapabilitiesDescription connected = recorder.catcher.run<CapabilitiesDescription>(
        [] {
            return CapabilitiesDescription("ZX-200", true, true, false,
                                           CapabilitiesDescription::AvailableFluoModuleConfigurations(), "", true);
        },
        fallback);
    EXPECT_EQ(connected.model().value(), "ZX-200");
    // Still the one error from the lost query: the successful one added nothing.
    EXPECT_EQ(recorder.errors.size(), 1u);
}

TEST(DisconnectionCatcher, AWrappedCallCalledTwiceRunsTwiceThroughTheCatcher)
{
    Recorder recorder;
    int calls = 0;
    const std::function<void()> wrapped = recorder.catcher.wrap([&calls] {
        ++calls;
        // The first call loses Stage and the second Fluo, so the order of the two records shows
        // that each call ran the function anew and that no earlier outcome was reused.
        throw Disconnection(calls == 1 ? ModuleType::Stage : ModuleType::Fluo, "lost in the test");
    });
    wrapped();
    wrapped();
    EXPECT_EQ(calls, 2);
    ASSERT_EQ(recorder.errors.size(), 2u);
    EXPECT_EQ(recorder.errors[0].problem, zv::devices::StageDisconnection().problem);
    EXPECT_EQ(recorder.errors[1].problem, zv::devices::FluoDisconnection().problem);
}

TEST(DisconnectionCatcher, EmptyCallsAndAnEmptyHandlerThrowBadFunctionCall)
{
    Recorder recorder;
    // Calling an empty std::function throws std::bad_function_call, which is not a Disconnection
    // and so passes through, even where a fallback is given.
    EXPECT_THROW(recorder.catcher.run(std::function<void()>()), std::bad_function_call);
    EXPECT_THROW(recorder.catcher.run<bool>(std::function<bool()>(), true), std::bad_function_call);
    EXPECT_THROW(recorder.catcher.wrap(std::function<void()>())(), std::bad_function_call);
    EXPECT_TRUE(recorder.errors.empty());

    const DisconnectionCatcher withoutHandler{DisconnectionCatcher::Handler()};
    // An empty handler is accepted at construction and does no harm until there is something to
    // report.
    EXPECT_NO_THROW(withoutHandler.run([] {}));
    // Control is a reported module, so the catcher calls the empty handler and the caller sees
    // std::bad_function_call in place of the Disconnection.
    EXPECT_THROW(withoutHandler.run(losing(ModuleType::Control)), std::bad_function_call);
    // A module nobody reports never reaches the empty handler.
    EXPECT_NO_THROW(withoutHandler.run(losing(static_cast<ModuleType>(9))));
}

TEST(DisconnectionCatcher, WorkPostedToAnotherThreadReportsOnThatThread)
{
    zv::test::ServerThread deviceThread;
    std::thread::id handlerThread;
    std::thread::id callThread;
    const DisconnectionCatcher catcher([&](const ZVError&) { handlerThread = std::this_thread::get_id(); });
    const std::function<void()> wrapped = catcher.wrap([&] {
        callThread = std::this_thread::get_id();
        throw Disconnection(ModuleType::Camera, "lost in the test");
    });
    // Both ids are read below without a lock, which relies on run returning after wrapped has
    // finished.
    deviceThread.run(wrapped);
    // Shows that the work really left the test thread; otherwise the next check would also hold
    // with everything run here.
    EXPECT_NE(callThread, std::this_thread::get_id());
    EXPECT_EQ(handlerThread, callThread);
}

} // namespace
