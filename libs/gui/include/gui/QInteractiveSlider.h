#pragma once

// A custom-painted horizontal slider: a thick coloured track left of a round handle that carries
// the value, a thin line right of it, a name label above, and a speech bubble with the value
// while the pointer hovers over the handle. Dragging changes the value at most once per signal
// interval (20 ms unless setMaxSignalRate says otherwise); a click jumps at once.
//
// GUI thread only. A new slider is disabled, with the range 0 to 100 and the value 50, until its
// owner calls setDefault(true), setVisibility(true) or setLineColor.

#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <cstdint>

class QLabel;

class QInteractiveSlider : public QWidget
{
    Q_OBJECT

public:
    static const QColor DEFAULTGRAY;
    static const QColor DIRUZIZODIRA;

    explicit QInteractiveSlider(QWidget* parent = nullptr);
    explicit QInteractiveSlider(QString name, QWidget* parent = nullptr);
    ~QInteractiveSlider() override;

    QSize sizeHint() const override;
    int heightForWidth(int width) const override;

    /// The range from a to b, swapped when b < a; the value is not clamped to it.
    void setMinMaxValues(int a, int b);
    /// Changes per second while dragging; the interval is 1000 / rate, in whole milliseconds.
    void setMaxSignalRate(double rate);
    /// Whether the label shows "value / maximum" beside the name.
    void displayPositionText(bool show);
    int value() const;
    /// Where the value's number is drawn: over the handle, inside the slider even at the ends of
    /// the track, and as wide as the number needs.
    QRectF valueTextRect() const { return m_valueTextRect; }
    /// The handle's circle: on the track at the value's place (at the nearer end for a value
    /// outside the range), whole inside the slider.
    QRectF handleRect() const { return m_handleRect; }

signals:
    void valueChanged(int value);
    void sliderReleased();
    void sliderPressed();

public slots:
    void setName(QString name);
    void setTick(int tickValue);
    /// Enables or disables the slider and resets colours, range (0 to 100) and value (50).
    void setDefault(bool visibility);
    void setBackgroundLineColor(QColor color);
    /// Ignored while the slider is disabled; otherwise clamps, and emits when the value changes.
    void setValue(int position);
    int getValue();
    void setLineColor(QColor color);
    void setVisibility(bool value);
    void setMargin(float margin);
    void setTextTransparentColor(QColor tranparentColor);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void init();
    void computeHandleRect();
    void newPosition(int value);
    void placeName();

private:
    bool checkSendSignal() const;
    void new_text();
    float usableLength() const;
    int valueAt(double x) const;

    QColor m_backgroundLineColor{20, 79, 106};
    QColor m_lineColor = DEFAULTGRAY;
    int m_value = 50;
    int m_minimum = 0;
    int m_maximum = 100;
    bool m_enabled = false;
    QString m_name;
    bool m_showPosition = false;
    QRectF m_handleRect;
    QRectF m_valueTextRect;
    bool m_pressed = false;
    bool m_hovered = false;
    QLabel* m_nameLabel = nullptr;
    QColor m_textTransparentColor{196, 217, 230};
    float m_margin = 0.025f;
    float m_lineHeight = 0.75f;
    int m_tick = 1;
    int m_signalIntervalMs = 20;
    std::int64_t m_lastChangeNs = 0;
};
