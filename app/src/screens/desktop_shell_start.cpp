// The consent check the start sequence asks before anything is uploaded.

#include "desktop_shell.h"
#include "desktop_shell_widgets.h"

#include "src/theme/app_theme.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

using toolkit::Value;
using toolkit::ValueMap;

namespace {

// The text doubles as the accessible name, so assistive technology reads the whole paragraph
// however it wraps on screen.
QLabel *paragraph(const QString &text, QWidget *parent) {
    auto *label = new PlainTextLabel(text, parent);
    label->setWordWrap(true);
    label->setAccessibleName(text);
    return label;
}

}  // namespace

// --- Consent ---

QCoro::Task<bool> DesktopShell::_ensureConsent() {
    // Consent already current in the model ends the check here, with no dialog and no request to
    // the backend.
    if (_model->consentCurrent()) co_return true;
    // The coroutine keeps its own copy of the shared flag, because the shell can be destroyed
    // while the dialog or the request is pending. After each wait this copy has to be read before
    // any member is touched.
    const std::shared_ptr<bool> alive = _alive;
    const bool agreed = co_await _showConsentDialog();
    // Refusing and losing the shell both count as no consent. The test has to come before the next
    // line, which uses members to reach the client and the token.
    if (!agreed || !*alive) co_return false;
    // Acceptance goes to the backend before the model is marked. If this call throws, the mark is
    // skipped and the next check asks again.
    co_await _backendClient.acceptPolicies(_accessToken());
    // The shell may also go away during the request, so the flag is tested a second time before
    // the model is written.
    if (*alive) _model->setConsentCurrent(true);
    co_return true;
}

// Builds the dialog, suspends until it finishes and yields true only for the Accepted result.
// Cancel, Escape and closing the window therefore all come back as false.
QCoro::Task<bool> DesktopShell::_showConsentDialog() {
    // The shell is the parent and deletes the dialog along with itself. The QPointer then turns
    // null, which the cleanup after the wait relies on.
    QPointer<QDialog> dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("consentDialog"));
    dialog->setWindowTitle(QStringLiteral("Before audio capture starts"));
    dialog->setAccessibleName(QStringLiteral("Before audio capture starts"));
    dialog->setModal(true);
    dialog->setStyleSheet(dialogStyleSheet() + AppTheme::light().scrollBarStyleSheet());

    auto *outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(24, 22, 24, 18);
    outer->setSpacing(14);
    auto *title = new PlainTextLabel(QStringLiteral("Before audio capture starts"), dialog);
    title->setObjectName(QStringLiteral("dialogTitle"));
    outer->addWidget(title);

    // The explanation scrolls when the window is short; the actions stay put.
    auto *scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    // A fixed width settles how the paragraphs wrap, so the height they need can be worked out
    // before the dialog is shown.
    content->setFixedWidth(540);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(paragraph(
        QStringLiteral("During an active session, your microphone audio and the selected "
                       "meeting/system audio are securely sent to our configured "
                       "speech-recognition service. Transcripts and resume context are used to "
                       "generate interview assistance."),
        content));
    column->addWidget(paragraph(
        QStringLiteral("Only capture conversations you are authorized to process. Follow the "
                       "rules of the interview, employer, school, and meeting platform."),
        content));
    auto *links = new QHBoxLayout();
    links->setSpacing(4);
    // Each pair holds the visible label and the document type. The type is passed to
    // _showLegalDocument and also ends the object name, as in "legalLink_voice".
    const QList<std::pair<QString, QString>> documents{
        {QStringLiteral("Terms"), QStringLiteral("terms")},
        {QStringLiteral("Privacy"), QStringLiteral("privacy")},
        {QStringLiteral("AI use"), QStringLiteral("ai")},
        {QStringLiteral("Audio consent"), QStringLiteral("voice")},
    };
    for (const auto &[label, type] : documents) {
        auto *link = new QPushButton(label, content);
        link->setObjectName(QStringLiteral("legalLink_") + type);
        link->setAccessibleName(label);
        link->setFlat(true);
        setDialogButtonKind(link, "textButton");
        link->setCursor(Qt::PointingHandCursor);
        // With the dialog as context object the connection ends when the dialog does. The lambda
        // copies the type, so it does not depend on the loop variable.
        connect(link, &QPushButton::clicked, dialog,
                [this, dialog, type] { _showLegalDocument(type, dialog); });
        links->addWidget(link);
    }
    links->addStretch();
    column->addLayout(links);
    const QString agreement = QStringLiteral(
        "I agree to the current Terms, Privacy Policy, AI notice, and microphone/system-audio "
        "processing.");
    // The box carries no text of its own, since QCheckBox does not wrap long text. The wording
    // stands in a wrapping label beside it and is repeated as the accessible name.
    auto *agree = new QCheckBox(content);
    agree->setObjectName(QStringLiteral("consentCheckbox"));
    agree->setAccessibleName(agreement);
    auto *agreeRow = new QHBoxLayout();
    agreeRow->setSpacing(10);
    agreeRow->addWidget(agree, 0, Qt::AlignTop);
    auto *agreeText = paragraph(agreement, content);
    agreeText->setBuddy(agree);
    agreeRow->addWidget(agreeText, 1);
    column->addLayout(agreeRow);
    column->addStretch();
    scroll->setWidget(content);
    // Room for the scroll bar beside the fixed-width text, so none appears below it.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumWidth(540 + scroll->verticalScrollBar()->sizeHint().width() + 4);
    outer->addWidget(scroll, 1);

    auto *buttons = new QDialogButtonBox(dialog);
    auto *cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("consentCancel"));
    cancel->setAccessibleName(QStringLiteral("Cancel"));
    auto *accept =
        buttons->addButton(QStringLiteral("Agree and continue"), QDialogButtonBox::AcceptRole);
    accept->setObjectName(QStringLiteral("consentAgree"));
    accept->setAccessibleName(QStringLiteral("Agree and continue"));
    setDialogButtonKind(accept, "primary");
    // Agreeing stays impossible until the box is ticked. The toggled signal passes its state
    // straight to setEnabled, so clearing the box disables the button again.
    accept->setEnabled(false);
    connect(agree, &QCheckBox::toggled, accept, &QPushButton::setEnabled);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    outer->addWidget(buttons);
    // A scroll area asks for a fixed few lines whatever it holds: the dialog
    // takes the height of its explanation instead, up to the screen's, so no
    // empty band opens above the actions and a short screen still scrolls.
    dialog->ensurePolished();
    // Forces the layout to run now, as the measurements below would otherwise read sizes from
    // before the first layout pass.
    outer->activate();
    // Wrapped text has a height only for a given width, so the layout is asked for its height at
    // the content's real width. The plain size hint serves when nothing wraps.
    const int contentHeight = column->hasHeightForWidth()
                                  ? column->totalHeightForWidth(content->width())
                                  : content->sizeHint().height();
    // Swaps the scroll area's own hint for the real content height. With a dialog hint of 400, a
    // scroll hint of 200 and content of 350, the result is 550; a screen with 600 available then
    // caps it at 520.
    int height = dialog->sizeHint().height() - scroll->sizeHint().height() + contentHeight;
    if (const QScreen *screen = dialog->screen()) {
        height = std::min(height, screen->availableGeometry().height() - 80);
    }
    dialog->resize(dialog->sizeHint().width(), height);

    DialogResult finished(dialog);
    // From here on only locals are used, because the shell may be gone by the time the coroutine
    // resumes.
    const int result = co_await finished;
    // Deletion waits for the event loop, since the coroutine may be resumed from inside one of the
    // dialog's own signals.
    if (dialog) dialog->deleteLater();
    co_return result == QDialog::Accepted;
}
