/*
 * Asks for consent to audio capture and has the backend record it. The constructor builds the
 * explanation, the document links and the agreement box inside a scroll area, sets the two buttons
 * below it, and measures the result last. ensureConsent then awaits the answer, and only an
 * accepted dialog goes on to the backend call. The signal follows that call, so it is emitted only
 * when the call did not throw. A dialog serves one question, because ensureConsent schedules its
 * deletion however it ends.
 */
#include "consent_dialog.h"

#include "account_panel.h"
#include "desktop_shell_widgets.h"

#include "src/platform/file_picker.h"
#include "src/services/backend_client.h"
#include "src/theme/app_theme.h"
#include "src/theme/plain_text_label.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Fixed, so that the height of the wrapped text can be computed before the dialog is shown.
constexpr int kContentWidth = 540;

// Word wrap makes the label's height depend on its width, which is why _fitToContent asks the
// layout for a height at a given width.
QLabel *paragraph(const QString &text, QWidget *parent) {
    auto *label = new PlainTextLabel(text, parent);
    label->setWordWrap(true);
    label->setAccessibleName(text);
    return label;
}

}  // namespace

ConsentDialog::ConsentDialog(BackendClient &backend, QWidget *parent)
    : QDialog(parent), _backend(backend) {
    setModal(true);
    QVBoxLayout *outer =
        setUpTitledDialog(this, QStringLiteral("Before audio capture starts"), "consentDialog",
                          AppTheme::light().scrollBarStyleSheet());
    outer->setSpacing(14);

    // The explanation scrolls when the window is short; the actions stay put.
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    content->setFixedWidth(kContentWidth);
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
    // The second text of each pair is the key handed to _showLegalDocument and the end of the
    // link's object name: "Audio consent" becomes legalLink_voice.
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
        // The key is captured by copy because the list ends with the constructor. Passing this
        // dialog as parent keeps the document above it, where a modal dialog does not block it.
        connect(link, &QPushButton::clicked, this,
                [this, type] { AccountPanel::_showLegalDocument(type, this); });
        links->addWidget(link);
    }
    links->addStretch();
    column->addLayout(links);
    const QString agreement = QStringLiteral(
        "I agree to the current Terms, Privacy Policy, AI notice, and microphone/system-audio "
        "processing.");
    // The box carries no text of its own, since a QCheckBox does not wrap its label; the wording
    // stands in a wrapping label beside it.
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
    // With a scroll bar 14 pixels wide this gives 540 + 14 + 4 = 558.
    scroll->setMinimumWidth(kContentWidth + scroll->verticalScrollBar()->sizeHint().width() + 4);
    outer->addWidget(scroll, 1);

    auto *buttons = new QDialogButtonBox(this);
    auto *cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("consentCancel"));
    cancel->setAccessibleName(QStringLiteral("Cancel"));
    auto *accept =
        buttons->addButton(QStringLiteral("Agree and continue"), QDialogButtonBox::AcceptRole);
    accept->setObjectName(QStringLiteral("consentAgree"));
    accept->setAccessibleName(QStringLiteral("Agree and continue"));
    setDialogButtonKind(accept, "primary");
    accept->setEnabled(false);
    // Clearing the box again disables the button again.
    connect(agree, &QCheckBox::toggled, accept, &QPushButton::setEnabled);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons);
    _fitToContent();
}

void ConsentDialog::_fitToContent() {
    // A scroll area asks for a fixed few lines whatever it holds: the dialog
    // takes the height of its explanation instead, up to the screen's, so no
    // empty band opens above the actions and a short screen still scrolls.
    auto *scroll = findChild<QScrollArea *>();
    QWidget *content = scroll->widget();
    QLayout *column = content->layout();
    // Polishing applies the style sheet first; measured earlier, the texts could have other fonts
    // and so other heights.
    ensurePolished();
    layout()->activate();
    const int contentHeight = column->hasHeightForWidth()
                                  ? column->totalHeightForWidth(content->width())
                                  : content->sizeHint().height();
    // Swaps the scroll area's own hint for the real height: a hint of 400 with 190 for the scroll
    // area and 320 of content gives 530.
    int height = sizeHint().height() - scroll->sizeHint().height() + contentHeight;
    if (const QScreen *shown = screen()) {
        // On a screen with 600 pixels available the dialog stops at 520.
        height = std::min(height, shown->availableGeometry().height() - 80);
    }
    resize(sizeHint().width(), height);
}

QCoro::Task<bool> ConsentDialog::ensureConsent(QString accessToken) {
    // Gone once answered and recorded; a dialog destroyed with its screen
    // ends the awaiting coroutines (OwnerGone) instead of resuming them.
    const auto dispose = qScopeGuard([self = QPointer<ConsentDialog>(this)] {
        // Runs on each way out, a thrown backend error included; the guarded pointer is null if
        // the dialog has already been destroyed.
        if (self) self->deleteLater();
    });
    const int result = co_await _scope.guard(DialogResult(this));
    if (result != QDialog::Accepted) co_return false;
    // An exception here leaves the coroutine before the signal and reaches the caller.
    co_await _scope.guard(_backend.acceptPolicies(accessToken));
    Q_EMIT consentRecorded();
    co_return true;
}
