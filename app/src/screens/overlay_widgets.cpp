#include "overlay_widgets.h"

#include "overlay_controls.h"
#include "shell_icons.h"

#include "src/theme/app_theme.h"
#include "src/theme/plain_text_label.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QVBoxLayout>

namespace overlay {

QColor textColour() {
    return AppTheme::light().onSurface;
}

QLabel *icon(const QString &name, const QColor &color, QWidget *parent, int size) {
    auto *label = new PlainTextLabel(parent);
    label->setPixmap(shellPixmap(name, color, size));
    label->setFixedSize(size + 2, size + 2);
    return label;
}

QLabel *text(const QString &content, const char *role, QWidget *parent) {
    auto *label = new PlainTextLabel(content, parent);
    label->setProperty("role", role);
    label->setWordWrap(true);
    return label;
}

void setTextIfChanged(QLabel *label, const QString &content) {
    if (label->text() != content) {
        label->setText(content);
        label->setAccessibleName(content);
    }
}

// The face is refreshed every second while a session runs: a button keeps its
// icon and name unless they change, so it is not repainted and screen readers
// are not told of a new name each time.
void setIconIfChanged(QAbstractButton *button, const QString &name, const QColor &color, int size) {
    const QString key = name.isEmpty() ? QString()
                                       : name + QLatin1Char('/') + color.name(QColor::HexArgb) +
                                             QLatin1Char('/') + QString::number(size);
    if (button->property("iconKey").toString() == key) return;
    button->setProperty("iconKey", key);
    button->setIcon(name.isEmpty() ? QIcon() : shellIcon(name, color, size));
}

void setNameIfChanged(QWidget *widget, const QString &name) {
    if (widget->accessibleName() != name) widget->setAccessibleName(name);
}

void restyle(QWidget *widget, const char *property, const QVariant &value) {
    if (widget->property(property) == value) return;
    widget->setProperty(property, value);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

QLabel *addBox(QVBoxLayout *column, const QString &caption, const char *role, QWidget *parent) {
    auto *body = text(QString(), role, nullptr);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    addBox(column, caption, body, parent);
    return body;
}

void addBox(QVBoxLayout *column, const QString &caption, QWidget *body, QWidget *parent) {
    auto *box = new QFrame(parent);
    box->setProperty("card", "box");
    auto *inside = new QVBoxLayout(box);
    inside->setContentsMargins(10, 6, 10, 8);
    inside->setSpacing(3);
    inside->addWidget(text(caption, "boxLabel", box));
    inside->addWidget(body);
    column->addWidget(box);
}

}  // namespace overlay

QSize FittedScrollArea::sizeHint() const {
    QSize hint = QScrollArea::sizeHint();
    const QWidget *content = widget();
    if (content && content->hasHeightForWidth()) {
        const int height = content->heightForWidth(viewport()->width());
        if (height >= 0) hint.setHeight(height + 2 * frameWidth());
    }
    return hint;
}

void FittedScrollArea::resizeEvent(QResizeEvent *event) {
    QScrollArea::resizeEvent(event);
    // The text wraps anew at another width, and so changes the height asked for.
    if (event->size().width() != event->oldSize().width()) updateGeometry();
}

void HeaderRow::mousePressEvent(QMouseEvent *event) {
    event->accept();
}

void HeaderRow::mouseReleaseEvent(QMouseEvent *event) {
    event->accept();
}

HistoryCard::HistoryCard(const InterviewSessionModel::InterviewExchange &exchange, QWidget *parent)
    : QFrame(parent) {
    question = exchange.question;
    answer = exchange.answer;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(6);
    caption = overlay::text(QString(), "caption", this);
    // The card is the group its caption names; it carries no second name.
    caption->setBuddy(this);
    auto *captionRow = new QHBoxLayout();
    captionRow->setSpacing(8);
    captionRow->addWidget(caption, 1);
    if (exchange.typed) captionRow->addWidget(typedMarker(this), 0, Qt::AlignVCenter);
    column->addLayout(captionRow);
    overlay::addBox(column, QStringLiteral("QUESTION"), "", this)->setText(question);
    column->addWidget(overlay::text(QStringLiteral("SUGGESTED SPOKEN ANSWER"), "boxLabel", this));
    overlay::addBox(column, QStringLiteral("ANSWER"), "answer", this)->setText(answer);
    auto *sources = new SourcesLine(this);
    sources->setSources(exchange.sources);
    column->addWidget(sources);
    // Read with the card: whether it was typed, and where its answer came from.
    QStringList spoken;
    if (exchange.typed) spoken << QStringLiteral("Typed question");
    if (!exchange.sources.isEmpty()) spoken << SourcesLine::spokenText(exchange.sources);
    setAccessibleDescription(spoken.join(QStringLiteral(". ")));
    report = new QPushButton(QStringLiteral("Report answer"), this);
    report->setIcon(shellIcon(QStringLiteral("flag"), AppTheme::light().link, 14));
    report->setObjectName(QStringLiteral("reportAnswerButton"));
    report->setAccessibleName(QStringLiteral("Report answer"));
    report->setProperty("role", "text");
    column->addWidget(report, 0, Qt::AlignRight);
}

ResizeGrip::ResizeGrip(std::function<void(double, double)> onDrag, QWidget *parent)
    : QWidget(parent), _onDrag(std::move(onDrag)) {
    setObjectName(QStringLiteral("overlayResizeGrip"));
    setAccessibleName(QStringLiteral("Resize overlay"));
    setFixedSize(28, 48);
    setCursor(Qt::SizeFDiagCursor);
}

void ResizeGrip::mousePressEvent(QMouseEvent *event) {
    _last = event->globalPosition();
    event->accept();
}

void ResizeGrip::mouseMoveEvent(QMouseEvent *event) {
    const QPointF now = event->globalPosition();
    const QPointF delta = now - _last;
    _last = now;
    if (!delta.isNull()) _onDrag(delta.x(), delta.y());
}

void ResizeGrip::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(-45);
    painter.setPen(QPen(QColor(255, 255, 255, 170), 1.6, Qt::SolidLine, Qt::RoundCap));
    for (int line = -1; line <= 1; ++line)
        painter.drawLine(QPointF(-8, line * 4.0), QPointF(8, line * 4.0));
}
