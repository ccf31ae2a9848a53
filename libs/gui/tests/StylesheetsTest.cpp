// The resource bundle and the style loading: every path of the bundle, and what loadStylesheets
// installs and reports when a part of the bundle is missing.

#include <gui/Stylesheets.h>

#include <testsupport/LogCapture.h>
#include <testsupport/Screenshot.h>

#include <QApplication>
#include <QByteArray>
#include <QColor>
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QResource>
#include <QSet>
#include <QVBoxLayout>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

// Qt's resource macros declare their functions where they are used: only at global scope do
// these name the library's own bundle.
static void unregisterLibraryBundle()
{
    // The macro declares and calls a function whose name is built from gui_resources, so the
    // argument has to stay the same here and in registerLibraryBundle.
    Q_CLEANUP_RESOURCE(gui_resources);
}

static void registerLibraryBundle()
{
    // TearDown calls this once a test bundle is gone, so that later tests find the library's
    // content behind the same paths again.
    Q_INIT_RESOURCE(gui_resources);
}

namespace {

// These 79 entries, 7 PNG images, 2 fonts, the style sheet and the sound add up to the 90 paths
// that BundleHoldsEveryPathOnce demands. A resource added to the bundle or dropped from it needs a
// change both here and in that number.
const char* const SVG_PATHS[] = {
    ":/gfx/RI",
    ":/gfx/Ctrl",
    ":/gfx/edit",
    ":/gfx/exit",
    ":/gfx/wlON",
    ":/gfx/wlOFF",
    ":/gfx/maximize3D",
    ":/gfx/minimize",
    ":/gfx/maximize",
    ":/gfx/Shift",
    ":/gfx/printerON",
    ":/gfx/printerOFF",
    ":/gfx/brush",
    ":/gfx/RIBadQuality",
    ":/gfx/RIWaiting",
    ":/gfx/RIFailed",
    ":/gfx/RI2DOn",
    ":/gfx/RI2DOff",
    ":/gfx/exploreON",
    ":/gfx/exploreOFF",
    ":/gfx/explore3DOn",
    ":/gfx/explore3DOff",
    ":/gfx/explore4DOn",
    ":/gfx/explore4DOff",
    ":/gfx/cloudON",
    ":/gfx/cloudOFF",
    ":/gfx/stopAcqON",
    ":/gfx/stopAcqOFF",
    ":/gfx/startON",
    ":/gfx/startOFF",
    ":/gfx/openON",
    ":/gfx/openOFF",
    ":/gfx/saveON",
    ":/gfx/saveOFF",
    ":/gfx/exportON",
    ":/gfx/exportOFF",
    ":/gfx/downMode",
    ":/gfx/upMode",
    ":/gfx/measure2DOn",
    ":/gfx/measure2DOff",
    ":/gfx/normalizeOn",
    ":/gfx/normalizeOff",
    ":/gfx/MouseLeft",
    ":/gfx/MouseRight",
    ":/gfx/MouseWheel",
    ":/gfx/information",
    ":/gfx/recording",
    ":/gfx/screenshot2D",
    ":/gfx/screenshot3D",
    ":/gfx/record3D",
    ":/gfx/switch3D",
    ":/gfx/QTimePanel/playON",
    ":/gfx/QTimePanel/playOFF",
    ":/gfx/QTimePanel/pauseON",
    ":/gfx/QTimePanel/pauseOFF",
    ":/gfx/QTimePanel/fwdON",
    ":/gfx/QTimePanel/fwdOFF",
    ":/gfx/QTimePanel/rewindON",
    ":/gfx/QTimePanel/rewindOFF",
    ":/gfx/QTimePanel/markerAON",
    ":/gfx/QTimePanel/markerAOFF",
    ":/gfx/QTimePanel/markerBON",
    ":/gfx/QTimePanel/markerBOFF",
    ":/gfx/QFancyMenuBar/resize.svg",
    ":/gfx/QFancyMenuBar/min.svg",
    ":/gfx/QFancyMenuBar/maxmin.svg",
    ":/gfx/QFancyMenuBar/close.svg",
    ":/gfx/QIStainPicker/trash",
    ":/gfx/QIStainPicker/palette",
    ":/gfx/QIStainPicker/paletteLight",
    ":/gfx/QIStainPicker/hidden",
    ":/gfx/QIStainPicker/showing",
    ":/gfx/resource/gfx/MouseLeftF.svg",
    ":/gfx/resource/gfx/MouseWheelF.svg",
    ":/gfx/resource/gfx/MouseRightF.svg",
    ":/gfx/resource/gfx/remove.svg",
    ":/gfx/resource/gfx/add.svg",
    ":/gfx/resource/gfx/ctrl.svg",
    ":/gfx/resource/gfx/shift.svg",
};

const char* const PNG_PATHS[] = {
    ":/gfx/logo_neg_large_squared",
    ":/gfx/logo_neg_tiny",
    ":/gfx/QIStainPicker/resource/gfx/QIStainPicker/palette.png",
    ":/gfx/QColorPicker/picker",
    ":/logo.png",
    ":/logo_nightly.png",
    ":/logo_proto.png",
};

const char* const FONT_PATHS[] = {":/fonts/Ubuntu-R.ttf", ":/fonts/Ubuntu-B.ttf"};

// A path that is missing or cannot be opened gives an empty array, just as an empty file does.
// Callers notice it through the size or the content they check next.
QByteArray readResource(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only if an svg element starts somewhere and everything after it is well-formed too. Empty
// data never yields a start element, so a missing path gives false.
bool isSvg(const QByteArray& data)
{
    QXmlStreamReader xml(data);
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("svg")) {
            // Reading on to the end finds damage behind the opening tag, such as a truncated file.
            // atEnd also turns true on an error, so the loop stops either way and hasError tells
            // the two apart.
            while (!xml.atEnd())
                xml.readNext();
            return !xml.hasError();
        }
    return false;
}

TEST(GuiResources, BundleHoldsEveryPathOnce)
{
    QSet<QString> expected;
    for (const char* path : SVG_PATHS)
        expected.insert(QString::fromLatin1(path));
    for (const char* path : PNG_PATHS)
        expected.insert(QString::fromLatin1(path));
    for (const char* path : FONT_PATHS)
        expected.insert(QString::fromLatin1(path));
    expected.insert(QStringLiteral(":/style.qss"));
    expected.insert(QStringLiteral(":/sound/snapshot"));
    // 79 + 7 + 2 + 2 = 90. A path listed twice collapses in the set and gives 89, so this also
    // catches duplicates in the lists.
    ASSERT_EQ(expected.size(), 90);

    // Asking for each path by itself names the missing one in the failure, before the comparison
    // of the whole sets below.
    for (const QString& path : expected)
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();

    // Nothing else under the bundle's folders (Qt's own resources live elsewhere).
    QSet<QString> found;
    QDirIterator it(QStringLiteral(":/"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The slash count admits files straight under the root: ":/logo.png" has one slash.
        // ":/sound/snapshot" has two and gets in by its prefix, while a deeper path under a
        // foreign folder matches neither.
        const bool ours = path.startsWith(QLatin1String(":/gfx/")) || path.startsWith(QLatin1String(":/fonts/"))
                          || path.startsWith(QLatin1String(":/sound/")) || path.count(QLatin1Char('/')) == 1;
        if (ours)
            found.insert(path);
    }
    // Equality works in both directions: a file in the bundle that no list names fails here, just
    // like a listed one the iterator does not find.
    EXPECT_EQ(found, expected);
}

TEST(GuiResources, EntriesAreWhatTheirUsersRead)
{
    for (const char* path : SVG_PATHS) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(isSvg(readResource(QString::fromLatin1(path))));
    }
    for (const char* path : PNG_PATHS) {
        SCOPED_TRACE(path);
        const QImage image(QString::fromLatin1(path), "PNG");
        EXPECT_FALSE(image.isNull());
    }
    const QByteArray sound = readResource(QStringLiteral(":/sound/snapshot"));
    // Fatal, because the slices below mean nothing on an empty or tiny array. In a RIFF file the
    // tag fills bytes 0 to 3, a four-byte size follows, and the form type starts at byte 8.
    ASSERT_GT(sound.size(), 44);
    EXPECT_EQ(sound.left(4), "RIFF");
    EXPECT_EQ(sound.mid(8, 4), "WAVE");
    const QByteArray style = readResource(QStringLiteral(":/style.qss"));
    EXPECT_GT(style.size(), 8 * 1024);
    // The order of the two families matters: WidgetsTakeTheBundledFaceThroughThePartsFamily
    // expects "Ubuntu" as the first request and "DejaVu Sans" as the face that is found.
    EXPECT_TRUE(style.contains("font-family: \"Ubuntu\", \"DejaVu Sans\""));
}

/// The share of the icon's pixels, drawn at 48 x 48 as a button draws it, that are mostly red.
double redShare(const QImage& image)
{
    int red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Pixels that are half transparent or more never count as red, but they stay in the
            // total, so an empty margin lowers the share.
            if (c.alpha() > 128 && c.red() > 150 && c.green() < 90 && c.blue() < 90)
                ++red;
        }
    // The cast comes before the division; in integers every share below 1 would become 0. With 48
    // x 48 = 2304 pixels, 1152 red ones give 0.5. An image without pixels has no meaningful share,
    // so callers check the size first.
    return static_cast<double>(red) / (image.width() * image.height());
}

TEST(GuiResources, TheMovieButtonShowsWhetherItRecords)
{
    // The 3D view's movie button swaps these two while a movie is recorded.
    const QImage idle = QIcon(QStringLiteral(":/gfx/record3D")).pixmap(48, 48).toImage();
    const QImage recording = QIcon(QStringLiteral(":/gfx/recording")).pixmap(48, 48).toImage();
    // The loops below read fixed coordinates up to 47, so a picture that failed to load or came
    // out smaller has to end the test here.
    ASSERT_EQ(idle.size(), QSize(48, 48));
    ASSERT_EQ(recording.size(), QSize(48, 48));
    int differing = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            const QColor a = idle.pixelColor(x, y);
            const QColor b = recording.pixelColor(x, y);
            // Sums the distances of the three channels and ignores alpha. For example, (200, 30,
            // 30) against (120, 60, 60) gives 80 + 30 + 30 = 140, which counts as different.
            if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 96)
                ++differing;
        }
    // 48 * 48 / 3 is 768, so at least 769 of the 2304 pixels have to differ.
    EXPECT_GT(differing, 48 * 48 / 3) << "the two pictures look alike";
    // Recording: the button is red all over; ready to record: a red dot only.
    EXPECT_GT(redShare(recording), 0.5);
    // Together with the next line this asks for 116 to 691 red pixels of 2304: enough for a
    // visible dot, too few for a red button.
    EXPECT_GT(redShare(idle), 0.05);
    EXPECT_LT(redShare(idle), 0.3);
    // Neither is the snapshot's picture.
    EXPECT_NE(readResource(QStringLiteral(":/gfx/record3D")), readResource(QStringLiteral(":/gfx/screenshot3D")));
}

// ---- loadStylesheets ----

class StyleLoading : public ::testing::Test
{
protected:
    // Runs once, before any test swaps the bundle. The copies stay usable while a test bundle
    // serves the same paths, even one that lacks the bold font or the style sheet.
    static void SetUpTestSuite()
    {
        libraryStyle = readResource(QStringLiteral(":/style.qss"));
        boldFace = readResource(QStringLiteral(":/fonts/Ubuntu-B.ttf"));
    }

    void SetUp() override { reset(); }

    // Besides Google Test, the table test calls this before each of its rows, so it has to work
    // repeatedly. An empty m_bundle means that the library's bundle is still in place and only the
    // reset is due.
    void TearDown() override
    {
        if (!m_bundle.isEmpty()) {
            QResource::unregisterResource(m_bundle);
            registerLibraryBundle();
            m_bundle.clear();
        }
        reset();
    }

    /// Serves the resource paths from the test bundle name instead of the library's.
    void useBundle(const char* name)
    {
        // The name is kept before anything is swapped. If the registration fails, TearDown still
        // sees a non-empty m_bundle and brings the library's bundle back.
        m_bundle = QStringLiteral(ZV_GUI_TEST_BUNDLES_DIR "/%1.rcc").arg(QString::fromLatin1(name));
        unregisterLibraryBundle();
        ASSERT_TRUE(QResource::registerResource(m_bundle)) << m_bundle.toStdString();
    }

    /// How many application fonts were added since the last reset: the id a new one gets.
    static int fontsAdded()
    {
        // Ids count up from 0 after a reset: with two fonts loaded they are 0 and 1, and the probe
        // gets 2. It is removed at once so that it does not count itself. The data comes from the
        // saved copy, as the current bundle may lack the file.
        const int probe = QFontDatabase::addApplicationFontFromData(boldFace);
        QFontDatabase::removeApplicationFont(probe);
        return probe;
    }

    // Style sheet and application fonts belong to the whole process and would outlive a test.
    // Dropping all fonts also restarts the ids at 0, on which fontsAdded and the lookup of font 0
    // rely.
    static void reset()
    {
        qApp->setStyleSheet(QString());
        QFontDatabase::removeAllApplicationFonts();
    }

    static inline QByteArray libraryStyle;
    static inline QByteArray boldFace;

private:
    // Path of the registered test bundle; empty while the library's own bundle serves the paths.
    QString m_bundle;
};

TEST_F(StyleLoading, InstallsFontsAndStyleSheetOrSaysWhatFailed)
{
    const struct
    {
        const char* name;
        const char* bundle; // nullptr: the library's own
        // True only if both fonts and the style sheet load. A failure in one part does not hold
        // back the other: without the bold font the result is false, yet one font and the style
        // sheet are installed.
        bool result;
        int fonts;
        bool fontsLine;
        bool styled;
    } cases[] = {
        {"everything", nullptr, true, 2, false, true},
        {"no regular font: the bold one is not tried", "without-regular-font", false, 0, true, true},
        {"no bold font", "without-bold-font", false, 1, true, true},
        {"no style sheet", "without-style-sheet", false, 2, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one fixture, so each has to undo the bundle, fonts and style sheet of the
        // row before it.
        TearDown();
        if (c.bundle)
            useBundle(c.bundle);
        // Created after the bundle is swapped, so that the lines checked below come from the load
        // and not from the preparation.
        zv::test::LogCapture log;
        EXPECT_EQ(zv::gui::loadStylesheets(), c.result);
        EXPECT_EQ(fontsAdded(), c.fonts);
        EXPECT_EQ(log.matching("Error: could not load fonts!").size(), c.fontsLine ? 1u : 0u);
        EXPECT_EQ(log.matching("Error: failed to load stylesheets!").size(), c.styled ? 0u : 1u);
        // Covers every captured line, not just the two messages counted above, so an additional
        // line at a lower level or without the prefix fails as well.
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.level, spdlog::level::err) << line.text;
            EXPECT_NE(line.text.find("[Gui"), std::string::npos) << line.text;
            EXPECT_NE(line.text.find("Stylesheets:"), std::string::npos) << line.text;
        }
        EXPECT_EQ(qApp->styleSheet(), c.styled ? QString::fromUtf8(libraryStyle) : QString());
    }
}

TEST_F(StyleLoading, WidgetsTakeTheBundledFaceThroughThePartsFamily)
{
    ASSERT_TRUE(zv::gui::loadStylesheets());
    // Font 0 is the first one loaded, because SetUp cleared the rest. The family comes from inside
    // the font data and not from the file name Ubuntu-R.ttf.
    EXPECT_TRUE(QFontDatabase::applicationFontFamilies(0).contains(QStringLiteral("DejaVu Sans")));
    QPushButton button(QStringLiteral("OK"));
    // The style sheet's font reaches a widget when it is polished, which normally happens on
    // showing. This button is never shown, so it is polished by hand.
    button.ensurePolished();
    EXPECT_EQ(button.font().families().value(0), QStringLiteral("Ubuntu"));
    // font() holds the request, while QFontInfo tells which face was matched. The request starts
    // with "Ubuntu", and the match is the second family of the list.
    EXPECT_EQ(QFontInfo(button.font()).family(), QStringLiteral("DejaVu Sans"));
}

/// The lightness of the darkest (darkest true) or lightest pixel of image within area.
int extremeLightness(const QImage& image, const QRect& area, bool darkest)
{
    // Both start values lie outside the range 0 to 255, so the first pixel replaces them. An area
    // that misses the image returns them unchanged: 256 or -1.
    int extreme = darkest ? 256 : -1;
    // Clipping keeps pixel() within the image. QRect's bottom and right are the last coordinates
    // inside, hence the <= in both loops.
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const int lightness = QColor(image.pixel(x, y)).lightness();
            extreme = darkest ? std::min(extreme, lightness) : std::max(extreme, lightness);
        }
    }
    return extreme;
}

TEST_F(StyleLoading, AChoiceOrAMenuItemThatCannotApplyIsGreyed)
{
    ASSERT_TRUE(zv::gui::loadStylesheets());
    // Radio buttons: dark text on the dialogs' light ground, the greyed one far lighter.
    QWidget ground;
    // The selector names the object, so the colour applies to the ground alone and the radio
    // buttons keep the look of the application's style sheet.
    ground.setStyleSheet(QStringLiteral("QWidget#ground { background-color: #deeff7; }"));
    ground.setObjectName(QStringLiteral("ground"));
    auto* layout = new QVBoxLayout(&ground);
    // Both buttons carry the same caption, so a difference between their darkest pixels comes from
    // the state and not from the letters.
    auto* enabled = new QRadioButton(QStringLiteral("AVI"), &ground);
    auto* disabled = new QRadioButton(QStringLiteral("AVI"), &ground);
    disabled->setEnabled(false);
    layout->addWidget(enabled);
    layout->addWidget(disabled);
    ground.resize(200, 80);
    ground.show();
    ASSERT_TRUE(zv::test::waitUntilExposed(ground));
    const QImage buttons = ground.grab().toImage();
    const int enabledText = extremeLightness(buttons, enabled->geometry(), true);
    const int disabledText = extremeLightness(buttons, disabled->geometry(), true);
    EXPECT_GT(disabledText, enabledText + 50) << enabledText << " / " << disabledText;

    // Menu items: light text on the dark menu, the greyed one far darker.
    QMenu menu;
    QAction* load = menu.addAction(QStringLiteral("Load"));
    QAction* exported = menu.addAction(QStringLiteral("Export"));
    exported->setEnabled(false);
    // popup returns at once, whereas exec would wait for a choice and block the test.
    menu.popup(QPoint(0, 0));
    ASSERT_TRUE(zv::test::waitUntilExposed(menu));
    const QImage items = menu.grab().toImage();
    // On a dark ground the text is the lightest part, so the search runs the other way round than
    // for the buttons.
    const int enabledItem = extremeLightness(items, menu.actionGeometry(load), false);
    const int disabledItem = extremeLightness(items, menu.actionGeometry(exported), false);
    EXPECT_LT(disabledItem, enabledItem - 50) << enabledItem << " / " << disabledItem;
    menu.close();
}

} // namespace
