#pragma once

#include "interview_session_model.h"

#include <QFrame>
#include <QString>

#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

// The most recent interview on the setup face: when it was, how long it
// ran and every question with its answer, oldest first, typed questions
// marked; with "Save as Markdown…" and "Clear". Drawn from the model's
// last interview; the page runs the two operations.
class LastInterviewCard : public QFrame {
    Q_OBJECT
public:
    explicit LastInterviewCard(QWidget *parent = nullptr);

    // Shows `interview`, or hides the card when there is none. The list is
    // rebuilt only when the interview changed, so a redraw keeps the
    // reader's place and focus.
    void showInterview(const std::optional<InterviewSessionModel::LastInterview> &interview);
    // "4 January 2027, 16:20 · 12 min · 5 questions".
    static QString summaryLine(const InterviewSessionModel::LastInterview &interview);

Q_SIGNALS:
    void saveRequested();
    void clearRequested();

private:
    void _rebuildExchanges(const InterviewSessionModel::LastInterview &interview);

    QLabel *_summary = nullptr;
    QVBoxLayout *_exchanges = nullptr;
    QPushButton *_save = nullptr;
    QPushButton *_clear = nullptr;
    // What the list shows, to rebuild only on change.
    QString _shownSession;
    qsizetype _shownCount = -1;
};
