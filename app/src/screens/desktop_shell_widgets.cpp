/*
 * Supplies hand-painted widgets and the helpers that give dialogs a common look and behaviour. The
 * audio meter keeps one raw level; its fill, percentage, colour and repaint test all derive from
 * that, so the picture and the value given to assistive technology agree. The dialog helpers are
 * tied together by the style sheet, whose selectors match the object name and the button
 * properties that other helpers here set. Outside clicks are caught by an application-wide event
 * filter that lives as long as its dialog.
 */
#include "desktop_shell_widgets.h"

#include "shell_icons.h"

#include "src/theme/app_theme.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// A level is a value to assistive technology (AT-SPI reads a progress bar's
// current value), not a description: Qt offers no value for a plain QWidget,
// and a QProgressBar would bring its own painting and text.
class AudioLevelAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit AudioLevelAccessible(AudioLevelIndicator *bar)
        : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    // Qt asks here whether the object has a value. The cast to the second base matters: that base
    // sits at a different address from the object itself, and a void pointer cannot correct for it
    // later.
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
    // The cast holds because the constructor accepts nothing but an AudioLevelIndicator.
    AudioLevelIndicator *bar() const { return static_cast<AudioLevelIndicator *>(widget()); }
};

// Qt offers objects of every kind to an installed factory. Returning null for the others leaves
// them to the remaining factories.
QAccessibleInterface *audioLevelAccessible(const QString &, QObject *object) {
    if (auto *bar = qobject_cast<AudioLevelIndicator *>(object))
        return new AudioLevelAccessible(bar);
    return nullptr;
}

}  // namespace

AudioLevelIndicator::AudioLevelIndicator(QString label, QWidget *parent)
    : QWidget(parent), _label(std::move(label)) {
    // A function-local static runs its initializer once per process, so the factory is installed
    // with the first indicator and not again for later ones.
    [[maybe_unused]] static const bool factoryInstalled = [] {
        QAccessible::installFactory(audioLevelAccessible);
        return true;
    }();
    setAccessibleName(_label + QStringLiteral(" audio level"));
    setLevel(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Rounds to a whole percentage: a level of 0.05 gives a fill of 0.4 and so 40.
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
    // NaN would pass through the clamp into the rounding, where it has no meaningful result. It
    // also never equals itself, so the early return below would not catch a repeat.
    if (std::isnan(level)) level = 0;
    if (level == _level) return;
    // Both old values are computed from _level, so they must be taken before it is overwritten.
    const int before = percent();
    const auto drawnBefore = drawn();
    _level = level;
    // A microphone's noise floor moves the level with every buffer while the
    // bar stays as it was; repainting the translucent overlay for that costs
    // the listening session more than everything else on screen.
    if (drawn() != drawnBefore) update();
    // Announcing is decided apart from repainting, as the two round differently. On a bar 10
    // pixels wide, going from 50 to 51 percent moves the edge from 20 to 20.4 quarter pixels:
    // nothing is redrawn, yet the value is reported.
    if (percent() != before && QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, percent());
        QAccessible::updateAccessibility(&event);
    }
}

// Describes what a viewer could tell apart: the bar's length in quarter pixels and which colour it
// has. At width 120, fills of 0.5 and 0.5008 both give 240 and count as the same picture. The
// audible flag is included because the colour can change while the length does not.
std::pair<int, bool> AudioLevelIndicator::drawn() const {
    // Antialiased edges show quarter pixels.
    return {static_cast<int>(std::lround(width() * fill() * 4)), isAudible()};
}

QSize AudioLevelIndicator::sizeHint() const {
    // The 4 and 5 are the gap and the bar height used in paintEvent, and have to change together
    // with them.
    return {120, fontMetrics().height() + 4 + 5};
}

void AudioLevelIndicator::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont small = font();
    // A font sized in pixels reports a point size of -1, so the lower bound also covers that case:
    // -2 becomes 7. A 10 point font becomes 9.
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
    // A level below the audible threshold still shows its length, but in faint white instead of
    // the success colour.
    painter.setBrush(isAudible() ? AppTheme::light().success : QColor(255, 255, 255, 61));
    painter.drawRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * fraction, bar.height()),
                            2.5, 2.5);
}

ElidedLabel::ElidedLabel(QString text, QWidget *parent)
    : PlainTextLabel(text, parent), _fullText(std::move(text)) {
    // The Ignored policy keeps a long text from widening the layout; the label takes whatever
    // width is left and shortens its text to fit.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setAccessibleName(_fullText);
    setToolTip(plainToolTip(_fullText));
}

// Keeps the base label's text, the accessible name and the tooltip in step with the stored string,
// since the painted text may be cut short.
void ElidedLabel::setFullText(const QString &text) {
    if (text == _fullText) return;
    _fullText = text;
    setText(text);
    setAccessibleName(text);
    setToolTip(plainToolTip(text));
}

QSize ElidedLabel::minimumSizeHint() const {
    return {40, fontMetrics().height()};
}

// Takes the place of the base label's painting. The text is shortened at each paint from the full
// string, so a resize needs no extra bookkeeping.
void ElidedLabel::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    painter.drawText(area, int(alignment()) | Qt::AlignVCenter,
                     fontMetrics().elidedText(_fullText, Qt::ElideRight, area.width()));
}

namespace {

// Closes a dialog when the window behind it is pressed. Being a child of the dialog, the filter is
// deleted with it, and Qt then drops it from the application's filter list.
class OutsideClickFilter : public QObject {
public:
    explicit OutsideClickFilter(QDialog *dialog) : QObject(dialog), _dialog(dialog) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // The filter sees events from the whole application, so the cheap type test comes first. A
        // hidden or already destroyed dialog lets presses through.
        if (event->type() != QEvent::MouseButtonPress || !_dialog || !_dialog->isVisible())
            return false;
        // Presses also arrive at objects that are not widgets, such as the native QWindow. Those
        // pass on, and the decision falls when the widget itself gets the press.
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || widget->window() == _dialog || _dialog->isAncestorOf(widget)) return false;
        // Only the window the dialog covers; other dialogs opened on top
        // (a legal document over the consent dialog) keep their own clicks.
        if (widget->window() != _dialog->parentWidget()->window()) return false;
        // Returning true after the rejection swallows the press, so the click that dismisses the
        // dialog does not also trigger the control beneath it.
        _dialog->reject();
        return true;
    }

private:
    QPointer<QDialog> _dialog;
};

}  // namespace

void rejectOnOutsideClick(QDialog *dialog) {
    // The filter compares against the parent's window and dereferences the parent without a test,
    // so a dialog without one gets no filter. The dialog must keep its parent while the filter is
    // installed.
    if (!dialog->parentWidget()) return;
    qApp->installEventFilter(new OutsideClickFilter(dialog));
}

// The kind becomes a property that selectors such as [primary="true"] match. Qt does not
// re-evaluate those selectors when a property changes, hence the unpolish and polish. An earlier
// kind is not cleared, so a second call with another kind leaves both set.
void setDialogButtonKind(QAbstractButton *button, const char *kind) {
    button->setProperty(kind, true);
    button->style()->unpolish(button);
    button->style()->polish(button);
}

// Focus rules thicken the border to 2px and take the difference out of the padding, so a control
// keeps its size when focused. A plain button has 1 + 7 above its text and 2 + 6 with focus; a
// primary one has 0 + 7 and 2 + 5. Change border and padding together.
QString dialogStyleSheet() {
    return AppTheme::light().expand(QStringLiteral(R"(
QDialog { background: {surface/100}; border: 1px solid {outline/43}; }
QLabel, QCheckBox { color: {onSurface}; background: transparent; }
QLabel#dialogTitle { font-size: 17px; font-weight: 600; }
QCheckBox::indicator { width: 16px; height: 16px; border: 1px solid {link/82}; border-radius: 4px; background: {pageBackground}; }
QCheckBox::indicator:checked { background: {accent}; border-color: {link}; }
QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; border: none; }
QPushButton { color: {onSurface}; background: {raised}; border: 1px solid {outline/31}; border-radius: 10px; padding: 7px 16px; }
QPushButton:hover { background: {raisedHover}; }
QToolButton { background: transparent; border: none; border-radius: 8px; padding: 4px; }
QToolButton:hover { background: {outline/16}; }
QPushButton:disabled { color: {onSurface/38}; background: {surface/100}; border-color: {outline/12}; }
QPushButton[textButton="true"] { background: transparent; border: none; color: {link}; padding: 4px 8px; font-weight: 600; }
QPushButton[textButton="true"]:hover { text-decoration: underline; }
QPushButton[primary="true"] { background: {accent}; border: none; font-weight: 600; }
QPushButton[primary="true"]:hover { background: {accentHover}; }
QPushButton[primary="true"]:disabled { background: {accent/45}; color: {hint}; }
QComboBox, QLineEdit, QPlainTextEdit { color: {onSurface}; background: {pageBackground}; border: 1px solid {outline/31}; border-radius: 8px; padding: 6px 8px; }
QComboBox QAbstractItemView { color: {onSurface}; background: {surface/100}; selection-background-color: {navIndicator}; }
QPushButton:focus { border: 2px solid {focusRing}; padding: 6px 15px; }
QPushButton[textButton="true"]:focus { border: 2px solid {focusRing}; padding: 2px 6px; }
QPushButton[primary="true"]:focus { border: 2px solid {focusRing}; padding: 5px 14px; }
QToolButton:focus { border: 2px solid {focusRing}; padding: 2px; }
QCheckBox:focus { color: {focusRing}; }
QCheckBox::indicator:focus { border: 2px solid {focusRing}; }
QComboBox:focus, QLineEdit:focus, QPlainTextEdit:focus { border: 2px solid {focusRing}; padding: 5px 7px; }
)"));
}

// Installs the dialog's layout and returns it with the heading in place, ready for the caller to
// append content. The dialog must not have a layout yet. Rules in extraStyle come last, so they
// win over equally specific shared ones.
QVBoxLayout *setUpTitledDialog(QDialog *dialog, const QString &title, const char *name,
                               const QString &extraStyle) {
    dialog->setObjectName(QString::fromLatin1(name));
    dialog->setWindowTitle(title);
    dialog->setAccessibleName(title);
    // The whole sheet at once, before any child: replacing it afterwards
    // changes how the children measure (the consent dialog came out wider).
    dialog->setStyleSheet(dialogStyleSheet() + extraStyle);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(12);
    auto *heading = new PlainTextLabel(title, dialog);
    // This name is what the QLabel#dialogTitle rule in the shared sheet matches.
    heading->setObjectName(QStringLiteral("dialogTitle"));
    column->addWidget(heading);
    return column;
}

// The button shows just an icon, so the name serves as both tooltip and accessible name.
QToolButton *namedIconButton(const QString &icon, const QString &name, const char *objectName,
                             QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setIcon(shellIcon(icon));
    button->setToolTip(name);
    button->setAccessibleName(name);
    return button;
}

// The caller still has to set the content widget. It is resized with the viewport, and since the
// horizontal bar is off, content should be able to wrap or shrink to that width; anything wider is
// cut off with no bar to reach it.
QScrollArea *verticalScrollArea(const QString &objectName, QWidget *parent) {
    auto *scroll = new QScrollArea(parent);
    scroll->setObjectName(objectName);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return scroll;
}
