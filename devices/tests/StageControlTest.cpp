// The stage-control interface: its meta-object (five signals, then the five moves as slots), its
// construction, and its two kinds of implementation over the microscope facade and the real stage
// on the emulated controller: one that forwards every call and relays the movement signals, and
// one that decides the permission itself and signals only its changes.

#include "FacadeFixture.h"

#include <devices/stage/IStageControl.h>

#include <hardware/stage/IMotorisedStageDevice.h>

#include <QMetaMethod>

#include <string>
#include <vector>

namespace zv::devices::test {
namespace {

// Tests the interface through two small implementations declared here. Both answer the queries
// from the microscope facade and pass moves on to it, but they differ in who refuses a move: one
// leaves that to the facade, the other checks first and emits a signal of its own. The tests put
// the stage in an allowed or a blocked state, call the control, and compare the signals recorded
// from the control with those recorded from the facade. Distances are written as micrometres times
// this factor.
constexpr double UM = 1e-6;

/// As the scripting binding does: every call goes to the facade, the movement signals are relayed.
class ForwardingStageControl : public stage::IStageControl
{
public:
    explicit ForwardingStageControl(Morvane& microscope, QObject* parent = nullptr)
        : IStageControl(parent), m_microscope(microscope)
    {
        // The facade's signal is joined straight to the control's own, with no slot between. A
        // direct connection emits it again in the thread that raised it; an automatic one would
        // queue it whenever the control lives in another thread, and it would then wait for an
        // event loop.
        connect(&microscope, &Morvane::stageMovementStarted, this, &IStageControl::movementStarted,
                Qt::DirectConnection);
        connect(&microscope, &Morvane::stageMovementStopped, this, &IStageControl::movementStopped,
                Qt::DirectConnection);
    }

    Position position() override { return m_microscope.stagePosition(); }
    bool isReady() const override { return m_microscope.stageIsReady(); }
    bool isMoving() const override { return m_microscope.stageIsMoving(); }
    bool canDoTranslation() const override { return m_microscope.stageCanDoTranslation(); }
    void moveAxisAbsolute(zv::Axis axis, zv::Distance coord) override
    {
        m_microscope.stageMoveAxisAbsolute(axis, coord);
    }
    void safeMoveAbsolute(const zv::Position& position, zv::Distance zSafetyMargin) override
    {
        m_microscope.stageSafeMoveToAbsolute(position, zSafetyMargin);
    }
    void moveAbsolute(const zv::Position& position) override { m_microscope.stageMoveToAbsolute(position); }
    void moveXYAbsolute(const zv::Position& position) override { m_microscope.stageMoveXYAbsolute(position); }
    void moveToPark() override { m_microscope.stageMoveToPark(); }

private:
    Morvane& m_microscope;
};

/// As the acquisition layer does: a move is carried out only while both the layer's own state and
/// the microscope permit a translation; the permission is signalled when it changes.
class PermissionStageControl : public stage::IStageControl
{
public:
    // Members are initialised in the order of their declaration, so m_microscope and m_layerAllows
    // already hold their values when canDoTranslation() runs here; m_signalled has to stay below
    // them. The starting value itself is not signalled.
    explicit PermissionStageControl(Morvane& microscope) : m_microscope(microscope), m_signalled(canDoTranslation()) {}

    // Only stores the flag. Moves obey it at once, but movementBlocked or movementAllowed waits
    // for the next reevaluate().
    void setLayerAllows(bool allows) { m_layerAllows = allows; }

    /// Compares the permission with the one last signalled and signals a change.
    void reevaluate()
    {
        const bool now = canDoTranslation();
        if (now == m_signalled) {
            return;
        }
        // Stored before the emit, so a listener that calls reevaluate() from its slot finds the
        // new value and does not set off a second signal.
        m_signalled = now;
        if (now) {
            emit movementAllowed();
        } else {
            emit movementBlocked();
        }
    }

    Position position() override { return m_microscope.stagePosition(); }
    bool isReady() const override { return m_microscope.stageIsReady(); }
    bool isMoving() const override { return m_microscope.stageIsMoving(); }
    // Worked out afresh on each call, so moves follow a change on either side without
    // reevaluate(). While the layer forbids, the microscope is not asked.
    bool canDoTranslation() const override { return m_layerAllows && m_microscope.stageCanDoTranslation(); }
    void moveAxisAbsolute(zv::Axis axis, zv::Distance coord) override
    {
        if (permitted()) {
            m_microscope.stageMoveAxisAbsolute(axis, coord);
        }
    }
    void safeMoveAbsolute(const zv::Position& position, zv::Distance zSafetyMargin) override
    {
        if (permitted()) {
            m_microscope.stageSafeMoveToAbsolute(position, zSafetyMargin);
        }
    }
    void moveAbsolute(const zv::Position& position) override
    {
        if (permitted()) {
            m_microscope.stageMoveToAbsolute(position);
        }
    }
    void moveXYAbsolute(const zv::Position& position) override
    {
        if (permitted()) {
            m_microscope.stageMoveXYAbsolute(position);
        }
    }
    void moveToPark() override
    {
        if (permitted()) {
            m_microscope.stageMoveToPark();
        }
    }

private:
    // The gate in front of the five moves. A refusal emits one movementNotAllowed() per call and
    // leaves m_signalled alone, since a refused move is not a change of permission.
    bool permitted()
    {
        if (canDoTranslation()) {
            return true;
        }
        emit movementNotAllowed();
        return false;
    }

    Morvane& m_microscope;
    bool m_layerAllows = true;
    bool m_signalled;
};

// Lists the methods the class itself declares: methodOffset() skips the inherited ones. An entry
// is the kind, the normalised signature and the parameter names, as in "slot
// moveAbsolute(zv::Position) position", where the const reference has gone from the type. Whatever
// is not a signal is labelled "slot".
std::vector<std::string> ownMethods(const QMetaObject& meta)
{
    std::vector<std::string> result;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        std::string entry = method.methodType() == QMetaMethod::Signal ? "signal " : "slot ";
        entry += method.methodSignature().toStdString();
        for (const QByteArray& name : method.parameterNames()) {
            entry += " " + name.toStdString();
        }
        result.push_back(entry);
    }
    return result;
}

TEST(StageControlInterface, TheMetaObjectListsTheFiveSignalsThenTheFiveMoves)
{
    const QMetaObject& meta = stage::IStageControl::staticMetaObject;
    EXPECT_EQ(ownMethods(meta), (std::vector<std::string>{
                                    "signal movementStarted()",
                                    "signal movementStopped()",
                                    "signal movementBlocked()",
                                    "signal movementAllowed()",
                                    "signal movementNotAllowed()",
                                    "slot moveAxisAbsolute(zv::Axis,zv::Distance) axis coord",
                                    "slot safeMoveAbsolute(zv::Position,zv::Distance) position zSafetyMargin",
                                    "slot moveAbsolute(zv::Position) position",
                                    "slot moveXYAbsolute(zv::Position) position",
                                    "slot moveToPark()",
                                }));
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        EXPECT_EQ(meta.method(i).access(), QMetaMethod::Public);
    }
    // A count equal to its offset means that the class adds none of its own to what it inherits.
    EXPECT_EQ(meta.propertyCount(), meta.propertyOffset());
    EXPECT_EQ(meta.enumeratorCount(), meta.enumeratorOffset());
    EXPECT_EQ(meta.classInfoCount(), meta.classInfoOffset());
    EXPECT_EQ(meta.constructorCount(), 0);
    EXPECT_STREQ(meta.className(), "zv::devices::stage::IStageControl");
}

class StageControlTest : public FacadeStageTest
{
protected:
    void SetUp() override
    {
        FacadeStageTest::SetUp();
        // With the first permission awaited here, a move in a test body is refused only when the
        // test arranges it.
        ASSERT_TRUE(recorder->waitCount("stageMovementAllowed", 1));
        wireAutofocus(AutofocusType::None);
        m_start = microscope->stagePosition();
    }

    // Brings the microscope to a state that forbids translation. The wait matters: a move or a
    // reevaluate() issued sooner could still find the stage permitted.
    void blockTheStage()
    {
        reachIdle();
        microscope->recordHologramsSet();
        ASSERT_TRUE(recorder->waitCount("stageMovementBlocked", 1));
    }

    Position m_start;
    SignalRecorder controlSignals;
};

TEST_F(StageControlTest, ConstructionTakesTheParentWhichDefaultsToNone)
{
    ForwardingStageControl orphan(*microscope);
    EXPECT_EQ(orphan.parent(), nullptr);
    QObject owner;
    // Left to its parent to delete: owner goes at the end of the test body, before the fixture's
    // microscope that the child refers to.
    auto* child = new ForwardingStageControl(*microscope, &owner);
    EXPECT_EQ(child->parent(), &owner);
    EXPECT_EQ(owner.findChild<stage::IStageControl*>(), child);
}

TEST_F(StageControlTest, AForwardingControlRelaysTheMovementAndMapsTheQueries)
{
    ForwardingStageControl control(*microscope);
    controlSignals.follow(&control, stage::IStageControl::staticMetaObject);
    EXPECT_TRUE(control.isReady());
    EXPECT_TRUE(control.canDoTranslation());
    EXPECT_FALSE(control.isMoving());

    // Steps of 120 um and 80 um with Z unchanged; the 1.5 um tolerance below is small against
    // both, so a stage that had not moved would fail.
    const Position target = m_start + Position(Distance(-120 * UM), Distance(-80 * UM), Distance(0));
    control.moveAbsolute(target);
    ASSERT_TRUE(controlSignals.waitCount("movementStopped", 1));
    EXPECT_EQ(controlSignals.names(), (std::vector<std::string>{"movementStarted", "movementStopped"}));
    EXPECT_NEAR(control.position().coord(Axis::X).count(), target.coord(Axis::X).count(), 1.5 * UM);
    EXPECT_NEAR(control.position().coord(Axis::Y).count(), target.coord(Axis::Y).count(), 1.5 * UM);
}

TEST_F(StageControlTest, AForwardingControlLeavesTheRefusalToTheFacade)
{
    ForwardingStageControl control(*microscope);
    controlSignals.follow(&control, stage::IStageControl::staticMetaObject);
    blockTheStage();
    control.moveXYAbsolute(m_start + Position(Distance(-50 * UM), Distance(-50 * UM), Distance(0)));
    // A count of zero says little while work may still be pending, so an empty call is run and
    // awaited before the counts are read.
    microscope->runAndWait([] {});
    EXPECT_EQ(recorder->count("movementNotAllowed"), 1);
    // The refusal is not one of the two signals this control relays, so its own listeners hear
    // nothing.
    EXPECT_TRUE(controlSignals.names().empty());
    EXPECT_EQ(recorder->count("stageMovementStarted"), 0);
}

TEST_F(StageControlTest, APermissionControlRefusesEachForbiddenMoveOnceAndTheStageStays)
{
    PermissionStageControl control(*microscope);
    controlSignals.follow(&control, stage::IStageControl::staticMetaObject);
    control.setLayerAllows(false);
    const Position target = m_start + Position(Distance(-50 * UM), Distance(-50 * UM), Distance(-50 * UM));
    control.moveAbsolute(target);
    control.moveAxisAbsolute(Axis::Z, target.coord(Axis::Z));
    control.moveToPark();
    microscope->runAndWait([] {});
    EXPECT_EQ(controlSignals.count("movementNotAllowed"), 3);
    // Three in total as well: setLayerAllows(false) alone emits no movementBlocked.
    EXPECT_EQ(controlSignals.names().size(), 3u);
    EXPECT_EQ(recorder->count("movementNotAllowed"), 0); // the facade never saw them
    EXPECT_EQ(recorder->count("stageMovementStarted"), 0);
    EXPECT_NEAR(control.position().coord(Axis::Z).count(), m_start.coord(Axis::Z).count(), 1.5 * UM);
}

TEST_F(StageControlTest, APermissionControlSignalsOnlyRealChanges)
{
    PermissionStageControl control(*microscope);
    controlSignals.follow(&control, stage::IStageControl::staticMetaObject);
    control.reevaluate(); // unchanged since construction: allowed
    control.setLayerAllows(false);
    control.reevaluate();
    control.reevaluate();
    control.setLayerAllows(true);
    control.reevaluate();
    control.reevaluate();
    // After the five calls m_signalled is true, false, false, true, true, so only the second and
    // the fourth emit.
    EXPECT_EQ(controlSignals.names(), (std::vector<std::string>{"movementBlocked", "movementAllowed"}));

    // The microscope's own state decides as well.
    controlSignals.clear();
    blockTheStage();
    control.reevaluate();
    control.reevaluate();
    // The layer still allows here, so the block comes from the facade's half of the condition.
    EXPECT_EQ(controlSignals.names(), std::vector<std::string>{"movementBlocked"});
}

} // namespace
} // namespace zv::devices::test
