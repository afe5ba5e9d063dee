// The candidate's own controls on a running session and the review of the
// most recent interview after it ends.

#include "interview_session_model.h"

#include "protocol/file_channel_protocol.h"
#include "src/services/app_error.h"
#include "src/services/desktop_interview_service.h"
#include "src/services/interview_review_reader.h"
#include "toolkit/method_channel.h"

#include <QLocale>
#include <QLoggingCategory>

namespace {

// Requests made by hand pass canAskManually and go to the interview service, whose yes or no
// decides whether a notice appears or the live card changes. That card is the group of _displayed
// fields, which _clearLiveCard empties together. Once an interview is over, loadLastInterview
// turns the backend's reply into _lastInterview; saveLastInterview renders that through
// lastInterviewMarkdown and passes the text to the host over the file channel. Saving does nothing
// until a review has been loaded.
Q_LOGGING_CATEGORY(lcControls, "velquor.session")

const QString kNothingHeard = QStringLiteral("Nothing heard from the interviewer yet");

// A paragraph of Markdown from text that may hold line breaks and characters
// Markdown would read as markup at the start of a line.
QString markdownParagraph(const QString &text) {
    QStringList lines;
    for (QString line : text.split(u'\n')) {
        // Trimming comes before the marker check, since an indented "  - item" would otherwise
        // slip past startsWith. Blank lines are dropped because they would end the paragraph.
        line = line.trimmed();
        if (line.isEmpty()) continue;
        // A backslash makes the marker literal: "# plan" becomes "\# plan" and shows as typed
        // instead of turning into a heading.
        if (line.startsWith(u'#') || line.startsWith(u'>') || line.startsWith(u'-') ||
            line.startsWith(u'*') || line.startsWith(u'+'))
            line.prepend(u'\\');
        lines << line;
    }
    // Two spaces before a line break are Markdown's hard break; a bare line break would be shown
    // as a space.
    return lines.join(QStringLiteral("  \n"));
}

}  // namespace

bool InterviewSessionModel::canAskManually() const {
    // _sessionBusy covers the time in which a pause, resume or end still waits for its reply, when
    // _running and _paused may not yet show the outcome.
    return _running && !_paused && !_sessionBusy;
}

void InterviewSessionModel::answerNow() {
    if (!canAskManually()) return;
    if (_service->answerNow()) {
        _controlNotice.reset();
    } else {
        _controlNotice = kNothingHeard;
    }
    _markDirty();
}

void InterviewSessionModel::askTyped(const QString &question) {
    if (!canAskManually() || question.trimmed().isEmpty()) return;
    _controlNotice.reset();
    // The service gets the question as typed. A refusal leaves the current live card in place, as
    // the card is cleared only on acceptance.
    if (_service->askTyped(question)) {
        // Shown at once, so the candidate sees what is being answered.
        _clearLiveCard();
        // Must follow _clearLiveCard, which empties this field and the typed flag. The simplified
        // text puts a question of several lines on one line.
        _displayedQuestion = question.simplified();
        _displayedTyped = true;
        Q_EMIT latestShown();
    }
    _markDirty();
}

void InterviewSessionModel::dismissLiveAnswer() {
    _service->dismissAnswer();
    // An answer already finished went into the history as it arrived.
    if (_displayedAnswerFinal && !_history.isEmpty() &&
        _history.first().question == _displayedQuestion &&
        _history.first().answer == _displayedAnswer)
        _history.removeFirst();
    // Cleared only when both texts match the card, so a different latest pair survives the
    // dismissal. The card itself is emptied last because these comparisons read it.
    if (_latestQuestion == _displayedQuestion && _latestAnswer == _displayedAnswer) {
        _latestQuestion.clear();
        _latestAnswer.clear();
    }
    _clearLiveCard();
    _markDirty();
}

void InterviewSessionModel::_clearLiveCard() {
    _displayedQuestion.clear();
    _displayedAnswer.clear();
    _displayedAnswerFinal = false;
    _displayedSources.clear();
    _displayedTyped = false;
}

QCoro::Task<void> InterviewSessionModel::loadLastInterview() {
    const QString token = _accessToken();
    if (token.isEmpty()) co_return;
    // The lambda captures by reference, so it has to be awaited within this same statement: the
    // closure lives only until the statement ends.
    const std::exception_ptr failure = co_await failureOf([&]() -> QCoro::Task<void> {
        const toolkit::ValueMap reply =
            co_await _scope.guard(_backendClient.fetchLatestSession(token));
        const std::optional<interview_review::Review> review = interview_review::read(reply);
        // A reply without a readable review removes the old one, whereas a failed request throws
        // before this point and leaves _lastInterview as it was.
        if (!review) {
            _lastInterview.reset();
        } else {
            LastInterview last{review->sessionId, review->startedAt, review->durationSeconds, {}};
            for (const auto &exchange : review->exchanges) {
                last.exchanges.append(
                    {exchange.question, exchange.answer, exchange.typed, exchange.sources});
            }
            _lastInterview = std::move(last);
        }
        _markDirty();
    }());
    // The card is an extra: without it the setup screen still works, so the
    // failure is logged rather than shown.
    if (failure) {
        qCWarning(lcControls).noquote()
            << "The last interview could not be loaded:" << AppError::describe(failure);
    }
}

QCoro::Task<void> InterviewSessionModel::saveLastInterview() {
    if (!_lastInterview) co_return;
    // Text and file name are built before the first wait, so clearing or reloading _lastInterview
    // while the save is open cannot change what is written.
    const QString content = lastInterviewMarkdown(*_lastInterview);
    // The date is the local one: a start at 23:30 UTC on 3 May, seen two hours ahead of UTC, gives
    // a name ending in 05-04.md.
    const QString fileName = QStringLiteral("velquor-interview-") +
                             _lastInterview->startedAt.toLocalTime().date().toString(Qt::ISODate) +
                             QStringLiteral(".md");
    const std::exception_ptr failure = co_await failureOf([&]() -> QCoro::Task<void> {
        namespace file_channel = protocol::file_channel;
        const toolkit::MethodChannel files(_environment.messenger,
                                           protocol::name(file_channel::kChannel));
        const toolkit::Value arguments =
            file_channel::SaveTextFileArguments{fileName, content}.encode();
        const toolkit::Value saved = co_await _scope.guard(
            files.invokeMethod(protocol::name(file_channel::method::kSaveTextFile), arguments));
        // A null or empty reply counts as the user's cancellation and only sets the status; real
        // errors arrive as exceptions and go to _showFailure.
        setStatus(saved.isNull() || saved.toString().isEmpty()
                      ? QStringLiteral("Saving the interview was cancelled")
                      : QStringLiteral("Interview saved"));
    }());
    if (failure) _showFailure(failure);
}

void InterviewSessionModel::clearLastInterview() {
    _lastInterview.reset();
    _markDirty();
}

QString InterviewSessionModel::lastInterviewMarkdown(const LastInterview &interview) {
    const QDateTime started = interview.startedAt.toLocalTime();
    QStringList parts;
    // The C locale keeps the month name in English, like the rest of the document, whatever
    // language the system uses.
    parts << QStringLiteral("# Interview of %1")
                 .arg(QLocale::c().toString(started.date(), QStringLiteral("d MMMM yyyy")));
    parts << QStringLiteral("Started %1 · Length %2")
                 .arg(started.toString(QStringLiteral("HH:mm")),
                      _durationLabel(interview.durationSeconds));
    int number = 0;
    for (const auto &exchange : interview.exchanges) {
        // The number is raised before use, so counting starts at 1; a typed second question gives
        // "## Question 2 (typed)".
        QString block = QStringLiteral("## Question %1%2\n\n")
                            .arg(++number)
                            .arg(exchange.typed ? QStringLiteral(" (typed)") : QString());
        block += QStringLiteral("**Q:** ") + markdownParagraph(exchange.question) +
                 QStringLiteral("\n\n**A:** ") + markdownParagraph(exchange.answer);
        // The quote mark is added outside markdownParagraph, which would otherwise escape it along
        // with markers in the source text.
        for (const auto &source : exchange.sources)
            block += QStringLiteral("\n\n> ") + markdownParagraph(source);
        parts << block;
    }
    return parts.join(QStringLiteral("\n\n")) + u'\n';
}
