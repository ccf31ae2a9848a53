#pragma once

// The widget inside the fluorescence image viewer: it keeps its own copy of the last 8-bit camera
// image (fluorescence or white light), coloured through a 256-entry table, and paints it scaled
// to its whole rectangle; without an image it is black. A new colour table applies from the next
// image on: the image on screen keeps the table it came with.
//
// GUI thread only.

#include <QDebug>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QRgb>
#include <QSize>
#include <QWidget>

#include <memory>

namespace zv::sarnikui {

/// The colour tables of the viewer: entry i is i in the named channels, 0 in the others, opaque.
/// Any other value gives the grey table.
enum COLORTABLETYPE : int
{
    GRAY = 0,
    RED = 1,
    GREEN = 2,
    BLUE = 3,
};

/// The table has no debug output (it would otherwise print as its integer); data streams carry it
/// as its integer.
QDebug operator<<(QDebug debug, COLORTABLETYPE colorTableType) = delete;

/// The 256 entries of the table.
QList<QRgb> colorTableOf(COLORTABLETYPE colorTableType);

class FluoImageViewerEmbed : public QWidget
{
    Q_OBJECT

public:
    explicit FluoImageViewerEmbed(QWidget* parent = nullptr);
    ~FluoImageViewerEmbed() override;

    /// Copies w x h 8-bit pixels, rows w bytes apart (no padding), and shows them; a null src
    /// (or an empty size) empties the view.
    void newImage(const uchar* src, int w, int h);
    void setColorTable(COLORTABLETYPE colorTableType);

    /// The image shown, or null.
    const QImage* image() const { return m_image.get(); }
    const QList<QRgb>& colorTable() const { return m_colorTable; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<QImage> m_image;
    QList<QRgb> m_colorTable;
    // The last scaled image, kept while neither the image nor the widget's size changes, so
    // that a repaint without a new image does not scale again.
    QImage m_scaled;
    QSize m_scaledFor;
};

} // namespace zv::sarnikui

Q_DECLARE_METATYPE(zv::sarnikui::COLORTABLETYPE)
