#include "desktop_shell_widgets.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

BusySpinner::BusySpinner(int diameter, QWidget *parent)
    : QWidget(parent), _diameter(diameter), _timer(new QTimer(this)) {
    setFixedSize(diameter, diameter);
    setAccessibleName(QStringLiteral("Working"));
    _timer->setInterval(50);
    connect(_timer, &QTimer::timeout, this, [this] {
        _angle = (_angle + 30) % 360;
        update();
    });
}

QSize BusySpinner::sizeHint() const {
    return {_diameter, _diameter};
}

void BusySpinner::showEvent(QShowEvent *event) {
    _timer->start();
    QWidget::showEvent(event);
}

void BusySpinner::hideEvent(QHideEvent *event) {
    _timer->stop();
    QWidget::hideEvent(event);
}

void BusySpinner::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal pen = std::max(2.0, _diameter / 8.0);
    const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    QColor track = palette().color(QPalette::WindowText);
    track.setAlphaF(0.18);
    painter.setPen(QPen(track, pen));
    painter.drawEllipse(box);
    QPen arc(palette().color(QPalette::WindowText), pen);
    arc.setCapStyle(Qt::RoundCap);
    painter.setPen(arc);
    painter.drawArc(box, -_angle * 16, 100 * 16);
}

namespace {

// A level is a value to assistive technology (AT-SPI reads a progress bar's
// current value), not a description: Qt offers no value for a plain QWidget,
// and a QProgressBar would bring its own painting and text.
class AudioLevelAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit AudioLevelAccessible(AudioLevelIndicator *bar)
        : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    void *interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value)
            return QString::number(bar()->percent()) + QStringLiteral(" percent");
        return QAccessibleWidget::text(kind);
    }

    QVariant currentValue() const override { return bar()->percent(); }
    void setCurrentValue(const QVariant &) override {}  // the level comes from the host only
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    AudioLevelIndicator *bar() const { return static_cast<AudioLevelIndicator *>(widget()); }
};

QAccessibleInterface *audioLevelAccessible(const QString &, QObject *object) {
    if (auto *bar = qobject_cast<AudioLevelIndicator *>(object))
        return new AudioLevelAccessible(bar);
    return nullptr;
}

}  // namespace

AudioLevelIndicator::AudioLevelIndicator(QString label, QWidget *parent)
    : QWidget(parent), _label(std::move(label)) {
    [[maybe_unused]] static const bool factoryInstalled = [] {
        QAccessible::installFactory(audioLevelAccessible);
        return true;
    }();
    setAccessibleName(_label + QStringLiteral(" audio level"));
    setLevel(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

int AudioLevelIndicator::percent() const {
    return static_cast<int>(std::lround(100 * fill()));
}

double AudioLevelIndicator::fill() const {
    return std::clamp(_level * 8.0, 0.0, 1.0);
}

// 0.0025 × 8 lands a hair above 0.02 in binary; that level still reads as silence.
bool AudioLevelIndicator::isAudible() const {
    return fill() > kAudibleFill + 1e-9;
}

void AudioLevelIndicator::setLevel(double level) {
    if (std::isnan(level)) level = 0;
    if (level == _level) return;
    const int before = percent();
    _level = level;
    update();
    if (percent() != before && QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, percent());
        QAccessible::updateAccessibility(&event);
    }
}

QSize AudioLevelIndicator::sizeHint() const {
    return {120, fontMetrics().height() + 4 + 5};
}

void AudioLevelIndicator::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont small = font();
    small.setPointSizeF(std::max(7.0, small.pointSizeF() - 1));
    painter.setFont(small);
    QColor dim(255, 255, 255, 150);
    painter.setPen(dim);
    const int textHeight = QFontMetrics(small).height();
    painter.drawText(QRect(0, 0, width(), textHeight), Qt::AlignLeft | Qt::AlignVCenter, _label);
    const QRectF bar(0, textHeight + 4, width(), 5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 31));
    painter.drawRoundedRect(bar, 2.5, 2.5);
    const double fraction = fill();
    if (fraction <= 0) return;
    painter.setBrush(isAudible() ? QColor(0x62, 0xE6, 0xB5) : QColor(255, 255, 255, 61));
    painter.drawRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * fraction, bar.height()),
                            2.5, 2.5);
}

ElidedLabel::ElidedLabel(QString text, QWidget *parent)
    : QLabel(text, parent), _fullText(std::move(text)) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setAccessibleName(_fullText);
    setToolTip(_fullText);
}

void ElidedLabel::setFullText(const QString &text) {
    if (text == _fullText) return;
    _fullText = text;
    setText(text);
    setAccessibleName(text);
    setToolTip(text);
}

QSize ElidedLabel::minimumSizeHint() const {
    return {40, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    painter.drawText(area, int(alignment()) | Qt::AlignVCenter,
                     fontMetrics().elidedText(_fullText, Qt::ElideRight, area.width()));
}

namespace {

class OutsideClickFilter : public QObject {
public:
    explicit OutsideClickFilter(QDialog *dialog) : QObject(dialog), _dialog(dialog) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::MouseButtonPress || !_dialog || !_dialog->isVisible())
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || widget->window() == _dialog || _dialog->isAncestorOf(widget)) return false;
        // Only the window the dialog covers; other dialogs opened on top
        // (a legal document over the consent dialog) keep their own clicks.
        if (widget->window() != _dialog->parentWidget()->window()) return false;
        _dialog->reject();
        return true;
    }

private:
    QPointer<QDialog> _dialog;
};

}  // namespace

void rejectOnOutsideClick(QDialog *dialog) {
    if (!dialog->parentWidget()) return;
    qApp->installEventFilter(new OutsideClickFilter(dialog));
}

QString dialogStyleSheet() {
    return QStringLiteral(R"(
QDialog { background: #111C2E; border: 1px solid rgba(127, 178, 255, 110); }
QLabel, QCheckBox { color: #E6EDF7; background: transparent; }
QLabel#dialogTitle { font-size: 17px; font-weight: 600; }
QCheckBox::indicator { width: 16px; height: 16px; border: 1px solid rgba(143, 193, 255, 210); border-radius: 4px; background: #0F1828; }
QCheckBox::indicator:checked { background: #3D7BFF; border-color: #8FC1FF; }
QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; border: none; }
QPushButton { color: #E6EDF7; background: #1A2740; border: 1px solid rgba(127, 178, 255, 80); border-radius: 10px; padding: 7px 16px; }
QPushButton:hover { background: #22324F; }
QPushButton:disabled { color: #5D6B82; background: #141E30; border-color: rgba(127, 178, 255, 30); }
QPushButton[textButton="true"] { background: transparent; border: none; color: #8FC1FF; padding: 4px 8px; font-weight: 600; }
QPushButton[textButton="true"]:hover { text-decoration: underline; }
QPushButton[primary="true"] { background: #3D7BFF; border: none; font-weight: 600; }
QPushButton[primary="true"]:hover { background: #5A8FFF; }
QPushButton[primary="true"]:disabled { background: #26365A; color: #7D8BA3; }
QComboBox, QLineEdit, QPlainTextEdit { color: #E6EDF7; background: #0F1828; border: 1px solid rgba(127, 178, 255, 80); border-radius: 8px; padding: 6px 8px; }
QComboBox QAbstractItemView { color: #E6EDF7; background: #111C2E; selection-background-color: #2A3F66; }
)");
}
