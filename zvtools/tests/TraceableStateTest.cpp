#include <zvtools/TState.h>

#include <logging/Logger.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedLogLevel.h>

#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

using zv::TraceableErrorState;
using zv::TraceableFinalState;
using zv::TraceableState;
using zv::TraceableStateMachine;

namespace {

// Sets the level of the logger "Tools" for one test and restores it afterwards.
class ToolsLevel : public zv::test::ScopedLogLevel
{
public:
    explicit ToolsLevel(spdlog::level::level_enum level) : ScopedLogLevel("Tools", level) {}
};

// Each state leaves for the next as soon as it is entered.
void chain(QState* from, QAbstractState* to)
{
    from->addTransition(from, &QState::entered, to);
}

bool runToTheEnd(QStateMachine& machine)
{
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&machine, &QStateMachine::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    machine.start();
    loop.exec();
    return finished;
}

// The message of each line after the source-location head, with its level.
std::vector<std::pair<std::string, spdlog::level::level_enum>> messages(const zv::test::LogCapture& log)
{
    std::vector<std::pair<std::string, spdlog::level::level_enum>> result;
    for (const auto& line : log.matching("TState:")) {
        auto text = line.text.substr(line.text.find("TState:"));
        text = text.substr(text.find(' ') + 1);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        result.emplace_back(text, line.level);
    }
    return result;
}

} // namespace

TEST(TraceableStateTest, PathNameJoinsTheTraceableAncestors)
{
    TraceableStateMachine machine("scope");
    auto* running = new TraceableState("running", &machine);
    auto* idle = new TraceableState("idle", running);
    auto* error = new TraceableErrorState("failed", QState::ParallelStates, running);
    auto* done = new TraceableFinalState("done", running);
    auto* unnamed = new TraceableState("", &machine);
    auto* plain = new QState(running);
    auto* underPlain = new TraceableState("idle", plain);
    TraceableState orphan("orphan");
    TraceableFinalState orphanFinal("end");
    QStateMachine plainMachine;
    auto* underPlainMachine = new TraceableState("top", &plainMachine);
    TraceableStateMachine nameless("");
    auto* underNameless = new TraceableState("top", &nameless);

    struct Case
    {
        QString path;
        QString expected;
    };
    const Case cases[] = {
        {machine.name(), "scope"},
        {running->name(), "scope/running"},
        {idle->name(), "scope/running/idle"},
        {error->name(), "scope/running/failed"},
        {done->name(), "scope/running/done"},
        {unnamed->name(), "scope/"},
        {underPlain->name(), "/idle"},
        {orphan.name(), "/orphan"},
        {orphanFinal.name(), "/end"},
        {underPlainMachine->name(), "/top"},
        {underNameless->name(), "/top"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        EXPECT_EQ(c.path, c.expected);
    }
    EXPECT_EQ(error->childMode(), QState::ParallelStates);
    EXPECT_EQ(running->objectName(), "running");
}

TEST(TraceableStateTest, RunningNestedMachineLogsEntriesAndExitsInOrder)
{
    ToolsLevel trace(spdlog::level::trace);
    TraceableStateMachine machine("scope");
    auto* running = new TraceableState("running", &machine);
    auto* idle = new TraceableState("idle", running);
    auto* busy = new TraceableState("busy", running);
    auto* failed = new TraceableErrorState("failed", running);
    auto* done = new TraceableFinalState("done", &machine);
    machine.setInitialState(running);
    running->setInitialState(idle);
    chain(idle, busy);
    chain(busy, failed);
    chain(failed, done);

    zv::test::LogCapture log;
    ASSERT_TRUE(runToTheEnd(machine));

    using L = spdlog::level::level_enum;
    const std::vector<std::pair<std::string, L>> expected = {
        {"scope/running entered", L::trace},     {"scope/running/idle entered", L::trace},
        {"scope/running/idle exited", L::trace}, {"scope/running/busy entered", L::trace},
        {"scope/running/busy exited", L::trace}, {"scope/running/failed entered", L::err},
        {"scope/running/failed exited", L::err}, {"scope/running exited", L::trace},
        {"scope/done entered", L::trace},
    };
    auto actual = messages(log);
    // The machine may leave its final state when it stops; nothing else follows.
    if (actual.size() == expected.size() + 1) {
        EXPECT_EQ(actual.back(), (std::pair<std::string, L>{"scope/done exited", L::trace}));
        actual.pop_back();
    }
    EXPECT_EQ(actual, expected);
    for (const auto& line : log.matching("TState:"))
        EXPECT_NE(line.text.find("Tools"), std::string::npos);
}

TEST(TraceableStateTest, AboveTraceOnlyErrorStatesAreLogged)
{
    for (auto level : {spdlog::level::debug, spdlog::level::info, spdlog::level::warn}) {
        SCOPED_TRACE(static_cast<int>(level));
        ToolsLevel quieter(level);
        TraceableStateMachine machine("scope");
        auto* idle = new TraceableState("idle", &machine);
        auto* failed = new TraceableErrorState("failed", &machine);
        auto* done = new TraceableFinalState("done", &machine);
        machine.setInitialState(idle);
        chain(idle, failed);
        chain(failed, done);

        zv::test::LogCapture log;
        ASSERT_TRUE(runToTheEnd(machine));
        const std::vector<std::pair<std::string, spdlog::level::level_enum>> expected = {
            {"scope/failed entered", spdlog::level::err}, {"scope/failed exited", spdlog::level::err}};
        EXPECT_EQ(messages(log), expected);
    }
}

TEST(TraceableStateTest, TheMachineItselfLogsNothing)
{
    ToolsLevel trace(spdlog::level::trace);
    TraceableStateMachine outer("outer");
    auto* inner = new TraceableStateMachine("inner", &outer);
    auto* step = new TraceableState("step", inner);
    auto* innerDone = new TraceableFinalState("innerDone", inner);
    auto* outerDone = new TraceableFinalState("outerDone", &outer);
    outer.setInitialState(inner);
    inner->setInitialState(step);
    chain(step, innerDone);
    inner->addTransition(inner, &QState::finished, outerDone);

    zv::test::LogCapture log;
    ASSERT_TRUE(runToTheEnd(outer));
    // Every line belongs to a state below a machine, none to a machine itself.
    for (const auto& [text, level] : messages(log))
        EXPECT_TRUE(text.rfind("inner/", 0) == 0 || text.rfind("outer/", 0) == 0) << text;
    EXPECT_TRUE(log.contains("inner/step entered"));
    EXPECT_TRUE(log.contains("outer/outerDone entered"));
}
