// The connections and calls the window library makes by name (SIGNAL/SLOT strings, slots
// connected by object name, methods invoked by name, VTK events turned into slot calls): each
// finds its signal and its slot, so Qt warns of nothing, and its receiver does what it is for.

#include "MetaTypesSupport.h"

#include <sarnikui/SarnikMainWindow.h>
#include <sarnikui/auxiliary/UserFeedback.h>
#include <sarnikui/auxiliary/ZVProgressDialog.h>
#include <sarnikui/widgets/MountingMediumInputForm.h>
#include <sarnikui/widgets/QRIBackgroundAddDialog.h>
#include <sarnikui/widgets/QVTKImageWidget.h>
#include <sarnikui/widgets/QVTKSphereControl.h>
#include <sarnikui/widgets/postprocessing/QEdgePreservingFilterWidget.h>
#include <sarnikui/widgets/postprocessing/QProcessingDisplay.h>
#include <sarnikui/widgets/postprocessing/QProcessingDisplayEmbed.h>
#include <sarnikui/widgets/vtk/QVTKHostWidget.h>

#include <processing/ppmgmt/EdgePreservingFilter.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ModalDriver.h>
#include <zvtools/MessageHandler.h>

#include <QMetaMethod>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <vtkCamera.h>
#include <vtkCommand.h>
#include <vtkInteractorObserver.h>
#include <vtkMatrix4x4.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkRendererCollection.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zv::sarnikui {

/// Stands for the main window: its cancel slot declared exactly as the window declares it.
class QualifiedProgressAbortRecorder : public QObject
{
    Q_OBJECT

public:
    // Kept in call order, so a test can check which types arrived, how often and in what sequence.
    std::vector<ZVProgressDialog::Type> aborted;

public slots:
    // The parameter type is spelled with its namespaces because moc records it as text, and a call
    // by name is matched against that text. Normalised, the signature reads
    // progressAbort(zv::sarnikui::ZVProgressDialog::Type): the const and the reference drop out,
    // the qualification does not.
    void progressAbort(const zv::sarnikui::ZVProgressDialog::Type& type) { aborted.push_back(type); }
};

namespace {

/// Qt's diagnostics routed into the log, as the application routes them, while it lives.
class QtDiagnostics
{
public:
    // Members are initialised in declaration order, so m_log is already capturing when the handler
    // is installed. The handler that was active before is what qInstallMessageHandler returns.
    QtDiagnostics() : m_previous(qInstallMessageHandler(qMessageOutputHandler)) {}
    // The old handler returns before m_log is destroyed, so no Qt message is routed here once the
    // capture is gone.
    ~QtDiagnostics() { qInstallMessageHandler(m_previous); }
    // A copy would put the handler back a second time, possibly over one installed since.
    QtDiagnostics(const QtDiagnostics&) = delete;
    QtDiagnostics& operator=(const QtDiagnostics&) = delete;

    /// The lines that say a connection or a call by name found no signal, slot or method.
    std::vector<std::string> unresolved() const
    {
        // The match is a case-sensitive substring search. A line holding two of the fragments is
        // listed twice, which does not matter to callers, as they compare the result with an empty
        // list.
        std::vector<std::string> found;
        for (const zv::test::LogCapture::Line& line : m_log.lines()) {
            for (const char* fragment :
                 {"No such signal", "No such slot", "No matching signal", "No such method", "No slot "}) {
                if (line.text.find(fragment) != std::string::npos)
                    found.push_back(line.text);
            }
        }
        return found;
    }

private:
    // Must stay declared before m_previous, whose initialiser starts the routing into this log.
    zv::test::LogCapture m_log;
    QtMessageHandler m_previous;
};

class StringConnectionsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { test::registerAtStartUp(); }

    // GoogleTest builds a new fixture for each test, so this lives for one test; the rows of the
    // table test share one.
    zv::test::IsolatedSettings settings;
};

// One row of the table: a label for failure messages and the code that both makes a connection and
// exercises it.
struct ByName
{
    const char* what;
    // Builds its own widgets, so warnings given while they are constructed fall inside the row's
    // diagnostics. Returning void lets ASSERT macros be used; a failed one leaves this function
    // only, and later rows still run.
    std::function<void()> makeAndUse;
};

TEST_F(StringConnectionsTest, EachConnectionByNameFindsItsSignalAndSlot)
{
    const std::vector<ByName> rows{
        {"the processing display relays its inner view's slice request",
         [] {
             QProcessingDisplay display;
             auto* inner = display.findChild<QProcessingDisplayEmbed*>("QProcessingDisplayEmbed");
             ASSERT_NE(inner, nullptr);
             // The spy looks its signal up by name too, so a renamed signal shows up here as well
             // as in the relay.
             QSignalSpy relayed(&display, SIGNAL(requestNewZSlice(int)));
             // A negative, non-zero index shows that the value itself is carried through, since a
             // lost argument would read as 0.
             emit inner->requestNewZSlice(-3);
             ASSERT_EQ(relayed.size(), 1);
             EXPECT_EQ(relayed.at(0).at(0).toInt(), -3);
         }},
        {"the edge-preserving filter's stage resets the RI tool's buttons",
         [] {
             postpro::QEdgePreservingFilterWidget tool({ContentType::RI, FluoChannel::INVALID}, nullptr);
             auto* apply = tool.findChild<QPushButton*>("applyButton");
             ASSERT_NE(apply, nullptr);
             // Any text but the expected one will do: without this change the check below could
             // pass although the reset never reached the tool.
             apply->setText("Busy");
             // The cast is unchecked and relies on this tool's stage being an
             // EdgePreservingFilter.
             emit static_cast<postprocessing::EdgePreservingFilter*>(tool.postProcessing())->resetPostProcessingUi();
             EXPECT_EQ(apply->text(), "Apply");
         }},
        {"the edge-preserving filter's stage resets the fluorescence tool's buttons",
         [] {
             postpro::QEdgePreservingFilterWidget tool({ContentType::Fluo, FluoChannel::GFP}, nullptr);
             // The fluorescence row watches the other button, so between them the two rows cover
             // both content types and both captions.
             auto* preview = tool.findChild<QPushButton*>("computeButton");
             ASSERT_NE(preview, nullptr);
             preview->setText("Busy");
             emit static_cast<postprocessing::EdgePreservingFilter*>(tool.postProcessing())->resetPostProcessingUi();
             EXPECT_EQ(preview->text(), "Preview");
         }},
        {"the mounting-medium form's add button reaches its slot by object name",
         [] {
             MountingMediumInputForm form;
             form.init();
             zv::test::ModalDriver driver;
             // Queued before the click, because a dialog run modally holds the click until it
             // closes.
             driver.answerNext(zv::test::ModalAnswer()); // the new-medium dialog, closed
             QTest::mouseClick(form.findChild<QPushButton*>("pbAdd"), Qt::LeftButton);
             ASSERT_TRUE(driver.waitUntilDone());
             ASSERT_EQ(driver.records().size(), 1u);
             EXPECT_EQ(driver.records().at(0).className, "zv::sarnikui::QRIBackgroundAddDialog");
         }},
        {"the new-medium dialog's buttons reach their slots by object name",
         [] {
             QRIBackgroundAddDialog dialog;
             ASSERT_TRUE(test::showAndExpose(dialog));
             zv::test::ModalDriver driver;
             zv::test::ModalAnswer ok;
             ok.button = "OK";
             driver.answerNext(ok); // no index entered: out of range
             QTest::mouseClick(dialog.findChild<QPushButton*>("pbAdd"), Qt::LeftButton);
             ASSERT_TRUE(driver.waitUntilDone());
             ASSERT_EQ(driver.records().size(), 1u);
             // The message box is the evidence that the add slot ran: with no index entered, the
             // click ends in a complaint instead of a new medium.
             EXPECT_EQ(driver.records().at(0).className, "QMessageBox");
             // Created only now, so that just the exit button's click is counted.
             QSignalSpy rejected(&dialog, &QDialog::rejected);
             QTest::mouseClick(dialog.findChild<QAbstractButton*>("tbExit"), Qt::LeftButton);
             EXPECT_EQ(rejected.size(), 1);
         }},
        {"a cancelled progress dialog calls the window's progressAbort by name",
         [] {
             // Declared before the feedback object that points to it, and so destroyed after it.
             // It is no main window: a call by name needs only a QObject with a matching slot.
             QualifiedProgressAbortRecorder window;
             UserFeedback feedback(&window);
             // Two different types show that the slot receives the type of the dialog that was
             // cancelled, not a fixed value.
             for (const auto type : {ZVProgressDialog::PendingFrames, ZVProgressDialog::Calibration}) {
                 feedback.showProgress(type, "Working", "Please wait", true, 0, false, false);
                 ZVProgressDialog* dialog = feedback.progressDialog(type);
                 ASSERT_NE(dialog, nullptr);
                 // Searched without a name, so this takes the first push button found in the
                 // dialog.
                 QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
                 feedback.hideProgress(type);
             }
             // Compares order and count as well: a slot called twice per click would give four
             // entries instead of two.
             EXPECT_EQ(window.aborted, (std::vector<ZVProgressDialog::Type>{ZVProgressDialog::PendingFrames,
                                                                            ZVProgressDialog::Calibration}));
         }},
    };
    for (const ByName& row : rows) {
        SCOPED_TRACE(row.what);
        // Fresh for each row and created before its widgets, so a warning is reported under the
        // row that caused it.
        QtDiagnostics diagnostics;
        row.makeAndUse();
        EXPECT_EQ(diagnostics.unresolved(), std::vector<std::string>{});
    }
}

// The cancel row above proves the call only for the recorder's declaration. This test ties that
// result to the real window, so changing the slot in one class alone fails here.
TEST_F(StringConnectionsTest, TheWindowsProgressAbortIsDeclaredAsItsStandInDeclaresIt)
{
    const auto methodOf = [](const QMetaObject& owner) {
        // Starting at methodOffset skips inherited methods, so the slot must be declared by the
        // class itself. The first method of that name is taken.
        for (int i = owner.methodOffset(); i < owner.methodCount(); ++i) {
            if (owner.method(i).name() == "progressAbort")
                return owner.method(i);
        }
        // A default QMetaMethod is invalid, which the isValid checks below turn into a failure.
        return QMetaMethod();
    };
    const QMetaMethod window = methodOf(SarnikMainWindow::staticMetaObject);
    const QMetaMethod standIn = methodOf(QualifiedProgressAbortRecorder::staticMetaObject);
    ASSERT_TRUE(window.isValid());
    ASSERT_TRUE(standIn.isValid());
    // Compares normalised text: ZVProgressDialog::Type and zv::sarnikui::ZVProgressDialog::Type
    // differ here even though C++ sees one type.
    EXPECT_EQ(window.methodSignature(), standIn.methodSignature());
    // The signature is only text; this confirms that it also resolves to the dialog's enum.
    EXPECT_EQ(window.parameterMetaType(0), QMetaType::fromType<ZVProgressDialog::Type>());
}

/// The interactor style of a shown VTK view, through which it reports to Qt.
vtkInteractorObserver* styleOf(QWidget& view)
{
    auto* host = view.findChild<QVTKHostWidget*>();
    // Callers show the view first and assert on the result, so a missing host or interactor ends
    // the test instead of being dereferenced.
    if (host == nullptr || host->renderWindow()->GetInteractor() == nullptr)
        return nullptr;
    return host->renderWindow()->GetInteractor()->GetInteractorStyle();
}

TEST_F(StringConnectionsTest, TheSphereStylesEventCallsThePlaneSlotByName)
{
    QVTKSphereControl control;
    control.resize(200, 200);
    ASSERT_TRUE(test::showAndExpose(control));
    vtkInteractorObserver* style = styleOf(control);
    ASSERT_NE(style, nullptr);
    int reported = 0;
    // Connected after the control is shown, so reports sent while it was being exposed are not
    // counted.
    QObject::connect(&control, &QVTKSphereControl::sendPlaneParams, [&reported](double*) { ++reported; });

    QtDiagnostics diagnostics;
    // Raises the event on the style directly, in place of a mouse drag.
    style->InvokeEvent(vtkCommand::UserEvent, nullptr);
    // Waits because the report may arrive later through the event loop, and accepts more than one.
    ASSERT_TRUE(test::waitFor([&] { return reported > 0; }));
    EXPECT_EQ(diagnostics.unresolved(), std::vector<std::string>{});
}

TEST_F(StringConnectionsTest, TheViewStylesEventCallsTheTransformSlotByName)
{
    QVTKImageWidget view;
    view.setFixedSize(256, 256);
    ASSERT_TRUE(test::showAndExpose(view));
    vtkInteractorObserver* style = styleOf(view);
    ASSERT_NE(style, nullptr);
    // The camera to turn belongs to the first renderer of the view's window.
    vtkRenderer* scene = view.findChild<QVTKHostWidget*>()->renderWindow()->GetRenderers()->GetFirstRenderer();
    ASSERT_NE(scene, nullptr);
    int reported = 0;
    QObject::connect(&view, &QVTKImageWidget::sendMatrix, [&reported](vtkMatrix4x4*) { ++reported; });
    // Only a turned camera is reported.
    scene->GetActiveCamera()->Azimuth(30.0);

    // Starts after the view is built and shown, so only messages from the event's own call are
    // examined.
    QtDiagnostics diagnostics;
    style->InvokeEvent(vtkCommand::UserEvent, nullptr);
    ASSERT_TRUE(test::waitFor([&] { return reported > 0; }));
    EXPECT_EQ(diagnostics.unresolved(), std::vector<std::string>{});
}

} // namespace
} // namespace zv::sarnikui

#include "StringConnectionsTest.moc"
