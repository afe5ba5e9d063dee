// The card of the most recent interview on the setup face.

#include "last_interview_card.h"

#include "src/theme/plain_text_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The `role` property names the kind of text, such as "heading" or "dim", and is set before the
// label is first shown. The label is created under `parent`, so callers keep no ownership of it.
QLabel *cardLabel(const QString &text, const char *role, QWidget *parent) {
    auto *widget = new PlainTextLabel(text, parent);
    widget->setProperty("role", role);
    widget->setWordWrap(true);
    // Answers are long: the reader may want to copy a sentence from them.
    widget->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return widget;
}

}  // namespace

// Builds the fixed parts once: the header, the summary line and an empty column for the exchanges.
// The card starts hidden and appears on the first call of showInterview that has an interview.
LastInterviewCard::LastInterviewCard(QWidget *parent) : QFrame(parent) {
    setObjectName(QStringLiteral("lastInterviewCard"));
    setProperty("box", true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 14);
    column->setSpacing(10);

    auto *header = new QHBoxLayout();
    header->setSpacing(8);
    // The stretch of 1 gives the heading the spare width, which pushes both buttons to the far end
    // of the header.
    header->addWidget(cardLabel(QStringLiteral("Last interview"), "heading", this), 1);
    _save = new QPushButton(QStringLiteral("Save as Markdown…"), this);
    _save->setObjectName(QStringLiteral("saveLastInterviewButton"));
    _save->setAccessibleName(QStringLiteral("Save as Markdown…"));
    _save->setProperty("role", "text");
    header->addWidget(_save);
    _clear = new QPushButton(QStringLiteral("Clear"), this);
    _clear->setObjectName(QStringLiteral("clearLastInterviewButton"));
    _clear->setAccessibleName(QStringLiteral("Clear last interview"));
    _clear->setProperty("role", "text");
    header->addWidget(_clear);
    column->addLayout(header);

    _summary = cardLabel(QString(), "dim", this);
    _summary->setObjectName(QStringLiteral("lastInterviewSummary"));
    column->addWidget(_summary);

    // The exchanges have a layout of their own, so a rebuild can empty it completely without
    // touching the header or the summary.
    _exchanges = new QVBoxLayout();
    _exchanges->setSpacing(12);
    column->addLayout(_exchanges);

    // Brought into view from the end notice, the card hands the keyboard to its first action.
    setFocusProxy(_save);
    // The buttons only pass the request on as signals. Clearing does not change the card here; it
    // follows once showInterview is called with no interview.
    connect(_save, &QPushButton::clicked, this, &LastInterviewCard::saveRequested);
    connect(_clear, &QPushButton::clicked, this, &LastInterviewCard::clearRequested);
    hide();
}

QString LastInterviewCard::summaryLine(const InterviewSessionModel::LastInterview &interview) {
    QStringList parts;
    // An interview without a valid start time simply leaves the date out, and the line begins with
    // the duration.
    if (interview.startedAt.isValid())
        parts << interview.startedAt.toLocalTime().toString(QStringLiteral("d MMMM yyyy, HH:mm"));
    // Adding 30 before the division rounds to the nearest minute: 89 seconds give 1 and 90 give 2.
    // Less than 60 seconds has its own wording, so "0 min" cannot appear.
    const qint64 minutes = (interview.durationSeconds + 30) / 60;
    parts << (interview.durationSeconds < 60 ? QStringLiteral("under a minute")
                                             : QStringLiteral("%1 min").arg(minutes));
    const qsizetype count = interview.exchanges.size();
    parts << (count == 1 ? QStringLiteral("1 question")
                         : QStringLiteral("%1 questions").arg(count));
    return parts.join(QStringLiteral(" · "));
}

void LastInterviewCard::showInterview(
    const std::optional<InterviewSessionModel::LastInterview> &interview) {
    setVisible(interview.has_value());
    if (!interview) {
        // Forgetting the shown session makes the next interview rebuild the list even if it is the
        // same one. A count of -1 can never equal the size of a list.
        _shownSession.clear();
        _shownCount = -1;
        return;
    }
    // The summary is set on every call, while the list below is rebuilt only if the session id or
    // the number of exchanges differs.
    _summary->setText(summaryLine(*interview));
    if (interview->sessionId != _shownSession || interview->exchanges.size() != _shownCount)
        _rebuildExchanges(*interview);
}

void LastInterviewCard::_rebuildExchanges(const InterviewSessionModel::LastInterview &interview) {
    // takeAt hands over the layout item but not the widget it points to, so the two are released
    // separately. The loop ends when the layout is empty and takeAt returns null.
    while (QLayoutItem *item = _exchanges->takeAt(0)) {
        // A screen reader may be reading the old rows; they go once it is done.
        if (QWidget *widget = item->widget()) widget->deleteLater();
        delete item;
    }
    // Recorded before the early return for an empty interview, so that its single notice line is
    // not rebuilt on each redraw either.
    _shownSession = interview.sessionId;
    _shownCount = interview.exchanges.size();
    if (interview.exchanges.isEmpty()) {
        _exchanges->addWidget(cardLabel(
            QStringLiteral("No questions were answered in this interview."), "dim", this));
        return;
    }
    int number = 0;
    for (const InterviewSessionModel::InterviewExchange &exchange : interview.exchanges) {
        ++number;
        // One widget holds all labels of an exchange. The clearing loop above looks only at direct
        // widgets of the layout, and deleting the row takes its labels with it.
        auto *row = new QWidget(this);
        row->setObjectName(QStringLiteral("lastInterviewExchange%1").arg(number));
        auto *rowColumn = new QVBoxLayout(row);
        rowColumn->setContentsMargins(0, 0, 0, 0);
        rowColumn->setSpacing(4);
        if (exchange.typed) {
            auto *typed = cardLabel(QStringLiteral("TYPED"), "small", row);
            typed->setAccessibleName(QStringLiteral("Typed question"));
            rowColumn->addWidget(typed);
        }
        auto *question = cardLabel(exchange.question, "question", row);
        question->setObjectName(QStringLiteral("lastInterviewQuestion%1").arg(number));
        rowColumn->addWidget(question);
        auto *answer = cardLabel(exchange.answer, "", row);
        answer->setObjectName(QStringLiteral("lastInterviewAnswer%1").arg(number));
        rowColumn->addWidget(answer);
        _exchanges->addWidget(row);
    }
}
