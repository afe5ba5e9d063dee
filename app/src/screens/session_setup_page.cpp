// The session setup face: wallet, audio access, source, language, name,
// documents and the start button, redrawn from the session model.

#include "session_setup_page.h"

#include "protocol/desktop_audio_protocol.h"

#include "desktop_shell_widgets.h"
#include "interview_session_model.h"
#include "last_interview_card.h"
#include "shell_icons.h"

#include "src/platform/platform_texts.h"
#include "src/theme/app_theme.h"
#include "src/theme/plain_text_label.h"
#include "src/theme/progress_spinner.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QLabel *label(const QString &text, const char *role, QWidget *parent) {
    auto *widget = new PlainTextLabel(text, parent);
    widget->setProperty("role", role);
    widget->setWordWrap(true);
    return widget;
}

// Functions, not constants: the theme reads the application's font, which
// does not exist while statics are initialised.
QColor textColour() {
    return AppTheme::light().onSurface;
}
QColor dimColour() {
    return AppTheme::withOpacity(AppTheme::light().onSurface, 0.62);
}
QColor greenColour() {
    return AppTheme::light().success;
}
QColor amberColour() {
    return AppTheme::light().warning;
}

QLabel *iconLabel(const QString &icon, const QColor &color, QWidget *parent, int size = 18) {
    auto *widget = new PlainTextLabel(parent);
    widget->setPixmap(shellPixmap(icon, color, size));
    widget->setFixedSize(size + 2, size + 2);
    widget->setAlignment(Qt::AlignCenter);
    return widget;
}

QToolButton *iconButton(const QString &icon, const QString &tooltip, const char *name,
                        QWidget *parent) {
    auto *button = namedIconButton(icon, tooltip, name, parent);
    button->setIconSize(QSize(18, 18));
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty("role", "icon");
    return button;
}

// The chosen entry of a list carries a check mark, in the closed box and in
// the open list; the others an empty mark of the same size, so their names
// stay aligned with it.
void markChosenEntry(QComboBox *box) {
    const QIcon chosen(shellPixmap(QStringLiteral("check"), greenColour(), 16));
    QPixmap blank(chosen.pixmap(16, 16).size());
    blank.fill(Qt::transparent);
    const QIcon unchosen(blank);
    for (int index = 0; index < box->count(); ++index)
        box->setItemIcon(index, index == box->currentIndex() ? chosen : unchosen);
}

// A link-like button named by its text.
QPushButton *textButton(const QString &text, const char *name, QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setAccessibleName(text);
    button->setProperty("role", "text");
    return button;
}

// Re-applies the style sheet after a dynamic property changed.
void restyle(QWidget *widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

void setRole(QWidget *widget, const char *role) {
    if (widget->property("role").toByteArray() == role) return;
    widget->setProperty("role", role);
    restyle(widget);
}

const char *kSetupStyle = R"(
QWidget#setupFrame { background: {pageBackground}; border: 1px solid {outline/35}; border-radius: 18px; }
QWidget#setupCard { background: transparent; }
QWidget#setupBody { background: transparent; }
QScrollArea { background: transparent; border: none; }
QLabel { color: {onSurface}; background: transparent; }
QLabel[role="title"] { font-size: 20px; font-weight: 600; }
QLabel[role="heading"] { font-size: 15px; font-weight: 600; }
QLabel[role="dim"] { color: {onSurface/62}; }
QLabel[role="tag"] { color: {warning}; font-size: 11px; font-weight: 600; }
QLabel[role="tagOk"] { color: {success}; font-size: 11px; font-weight: 600; }
QLabel[role="small"] { color: {onSurface/62}; font-size: 11px; font-weight: 600; letter-spacing: 1px; }
QLabel[role="ok"] { color: {success}; }
QLabel[role="warn"] { color: {warning}; }
QLabel[role="error"] { color: {error}; }
QLabel[role="bar"] { font-weight: 600; }
QFrame[box="true"] { background: {surface/100}; border: 1px solid {outline/24}; border-radius: 14px; }
QFrame[box="true"][tint="green"] { background: {success/9}; border: 1px solid {success/43}; }
QFrame#walletPill { background: {surface/100}; border: 1px solid {outline/27}; border-radius: 18px; }
QFrame#divider { background: {outline/20}; max-height: 1px; border: none; }
QPushButton { color: {onSurface}; background: {raised}; border: 1px solid {outline/31}; border-radius: 10px; padding: 8px 14px; }
QPushButton:hover { background: {raisedHover}; }
QPushButton:disabled { color: {onSurface/38}; background: {surface/100}; border-color: {outline/12}; }
QPushButton[role="text"] { background: transparent; border: none; color: {link}; padding: 4px 8px; font-weight: 600; }
QPushButton[role="primary"] { background: {accent}; border: none; font-weight: 600; padding: 12px 18px; }
QPushButton[role="primary"]:hover { background: {accentHover}; }
QPushButton[role="primary"]:disabled { background: {accent/22}; color: {hint}; }
QToolButton { color: {onSurface}; background: transparent; border: none; border-radius: 8px; padding: 4px; font-size: 15px; }
QToolButton:hover { background: {outline/16}; }
QToolButton:disabled { color: {onSurface/38}; }
QComboBox, QLineEdit { color: {onSurface}; background: {pageBackground}; border: 1px solid {outline/31}; border-radius: 10px; padding: 7px 10px; }
QComboBox:disabled, QLineEdit:disabled { color: {onSurface/38}; }
QComboBox { padding-right: 26px; }
QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 24px; border: none; }
QComboBox QAbstractItemView { color: {onSurface}; background: {surface/100}; selection-background-color: {navIndicator}; }
QComboBox { border-color: {success/43}; }
QLabel[role="question"] { font-weight: 600; }
QFrame#setupFooter { background: {pageBackground}; border: none; border-top: 1px solid {outline/24}; border-bottom-left-radius: 18px; border-bottom-right-radius: 18px; }
QFrame#endNotice { background: {link/12}; border: 1px solid {link/47}; border-radius: 12px; }
QLabel[role="blocker"] { color: {warning}; font-weight: 600; }
QPushButton:focus { border: 2px solid {focusRing}; padding: 7px 13px; }
QPushButton[role="text"]:focus { border: 2px solid {focusRing}; border-radius: 8px; padding: 2px 6px; }
QPushButton[role="primary"]:focus { border: 2px solid {focusRing}; padding: 10px 16px; }
QToolButton:focus { border: 2px solid {focusRing}; padding: 2px; }
QComboBox:focus, QLineEdit:focus { border: 2px solid {focusRing}; padding: 6px 9px; }
QComboBox:focus { padding-right: 25px; }
)";

}  // namespace

SessionSetupPage::SessionSetupPage(InterviewSessionModel &model, QWidget *parent)
    : QWidget(parent), _model(model) {
    _buildSetupFace();
}

void SessionSetupPage::_buildSetupFace() {
    auto *frame = this;
    frame->setObjectName(QStringLiteral("setupFrame"));
    frame->setAttribute(Qt::WA_StyledBackground, true);
    frame->setStyleSheet(AppTheme::light().expand(QString::fromLatin1(kSetupStyle)) +
                         AppTheme::light().scrollBarStyleSheet());
    auto *outer = new QVBoxLayout(frame);
    outer->setContentsMargins(1, 1, 1, 1);
    outer->setSpacing(0);

    // Top bar: the product's name and the account button.
    auto *topBar = new QHBoxLayout();
    topBar->setContentsMargins(20, 10, 12, 6);
    auto *barTitle = label(QStringLiteral("Velquor"), "bar", frame);
    topBar->addWidget(barTitle);
    topBar->addStretch();
    _setup.accountButton = iconButton(QStringLiteral("account"),
                                      QStringLiteral("Open account panel"), "accountButton", frame);
    topBar->addWidget(_setup.accountButton);
    outer->addLayout(topBar);

    _setupScrollController = new QScrollArea(frame);
    _setupScrollController->setObjectName(QStringLiteral("setupScroll"));
    _setupScrollController->setWidgetResizable(true);
    _setupScrollController->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    _setupScrollController->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget(_setupScrollController);
    body->setObjectName(QStringLiteral("setupBody"));
    auto *centre = new QHBoxLayout(body);
    centre->setContentsMargins(20, 8, 20, 24);
    auto *card = new QWidget(body);
    card->setObjectName(QStringLiteral("setupCard"));
    card->setMaximumWidth(620);
    centre->addStretch();
    centre->addWidget(card, 100);
    centre->addStretch();
    _setupScrollController->setWidget(body);
    outer->addWidget(_setupScrollController, 1);

    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // After a session: what it used, with the way to its questions and answers.
    auto *notice = new QFrame(card);
    notice->setObjectName(QStringLiteral("endNotice"));
    _setup.endNotice = notice;
    auto *noticeRow = new QHBoxLayout(notice);
    noticeRow->setContentsMargins(14, 6, 6, 6);
    noticeRow->setSpacing(8);
    noticeRow->addWidget(iconLabel(QStringLiteral("check"), greenColour(), notice, 16));
    _setup.endNoticeText = label(QString(), "", notice);
    _setup.endNoticeText->setObjectName(QStringLiteral("endNoticeText"));
    noticeRow->addWidget(_setup.endNoticeText, 1);
    _setup.viewLastInterview =
        textButton(QStringLiteral("View last interview"), "viewLastInterviewButton", notice);
    noticeRow->addWidget(_setup.viewLastInterview);
    _setup.dismissEndNotice = iconButton(QStringLiteral("close"), QStringLiteral("Dismiss notice"),
                                         "dismissEndNotice", notice);
    noticeRow->addWidget(_setup.dismissEndNotice);
    notice->hide();
    column->addWidget(notice);

    // 1-2: heading and introduction.
    auto *headingRow = new QHBoxLayout();
    headingRow->setSpacing(10);
    headingRow->addWidget(iconLabel(QStringLiteral("sparkle"), AppTheme::light().link, card, 20));
    headingRow->addWidget(label(QStringLiteral("Start your desktop interview"), "title", card), 1);
    column->addLayout(headingRow);
    column->addWidget(
        label(QStringLiteral("Choose your resume and we’ll create the private interview session "
                             "automatically. The answer overlay stays above Chrome, Teams, or "
                             "Zoom."),
              "dim", card));

    // 3: wallet pill.
    auto *pill = new QFrame(card);
    pill->setObjectName(QStringLiteral("walletPill"));
    auto *pillRow = new QHBoxLayout(pill);
    pillRow->setContentsMargins(14, 4, 6, 4);
    pillRow->setSpacing(8);
    pillRow->addWidget(iconLabel(QStringLiteral("wallet"), textColour(), pill));
    _setup.wallet = label(QString(), "", pill);
    _setup.wallet->setObjectName(QStringLiteral("walletLabel"));
    _setup.wallet->setWordWrap(false);
    pillRow->addWidget(_setup.wallet, 1);
    _setup.buyMinutes = textButton(QStringLiteral("Buy minutes"), "buyMinutesButton", pill);
    pillRow->addWidget(_setup.buyMinutes);
    _setup.refreshWallet = iconButton(QStringLiteral("refresh"), QStringLiteral("Refresh wallet"),
                                      "refreshWallet", pill);
    pillRow->addWidget(_setup.refreshWallet);
    column->addWidget(pill);

    // 4: audio access box.
    auto *access = new QFrame(card);
    access->setProperty("box", true);
    auto *accessColumn = new QVBoxLayout(access);
    accessColumn->setContentsMargins(16, 12, 16, 12);
    accessColumn->setSpacing(8);
    auto *accessHeader = new QHBoxLayout();
    accessHeader->addWidget(label(QStringLiteral("Audio access"), "heading", access));
    accessHeader->addStretch();
    auto *required = label(QStringLiteral("MICROPHONE REQUIRED"), "small", access);
    required->setWordWrap(false);
    accessHeader->addWidget(required);
    accessColumn->addLayout(accessHeader);
    const auto permissionRow = [&](const QString &name, QLabel *&icon, QLabel *&state,
                                   QWidget **spinner) {
        auto *row = new QHBoxLayout();
        row->setSpacing(10);
        if (spinner) {
            *spinner = new ProgressSpinner(14, access);
            row->addWidget(*spinner);
        }
        icon = iconLabel(QStringLiteral("info"), dimColour(), access, 16);
        row->addWidget(icon);
        row->addWidget(label(name, "", access), 1);
        state = label(QString(), "dim", access);
        state->setWordWrap(false);
        row->addWidget(state);
        accessColumn->addLayout(row);
    };
    permissionRow(QStringLiteral("Microphone"), _setup.microphoneIcon, _setup.microphoneState,
                  &_setup.microphoneSpinner);
    permissionRow(QStringLiteral("Meeting / system audio"), _setup.meetingIcon, _setup.meetingState,
                  nullptr);
    auto *permissionRowButton = new QHBoxLayout();
    permissionRowButton->addStretch();
    _setup.permissionButton = new QPushButton(access);
    _setup.permissionButton->setObjectName(QStringLiteral("permissionButton"));
    permissionRowButton->addWidget(_setup.permissionButton);
    accessColumn->addLayout(permissionRowButton);
    _setup.permissionNote = label(
        QStringLiteral("After allowing access, fully quit and reopen the app."), "dim", access);
    accessColumn->addWidget(_setup.permissionNote);
    column->addWidget(access);

    // 5-8: session setup.
    column->addWidget(label(QStringLiteral("Session setup"), "heading", card));
    auto *sourceLabel = label(QStringLiteral("Meeting audio source"), "", card);
    column->addWidget(sourceLabel);
    _setup.audioSource = new QComboBox(card);
    // On Linux a list's accessible name is its chosen entry; what it is for
    // reaches a screen reader through the label it is the buddy of.
    sourceLabel->setBuddy(_setup.audioSource);
    _setup.audioSource->setObjectName(QStringLiteral("audioSourceSelection"));
    _setup.audioSource->setAccessibleName(QStringLiteral("Meeting audio source"));
    column->addWidget(_setup.audioSource);
    column->addWidget(label(appPlatformText(appPlatformTexts.sourceAdvice), "dim", card));
    auto *languageLabel = label(QStringLiteral("Interview language"), "", card);
    column->addWidget(languageLabel);
    _setup.language = new QComboBox(card);
    languageLabel->setBuddy(_setup.language);
    _setup.language->setObjectName(QStringLiteral("languageSelection"));
    _setup.language->setAccessibleName(QStringLiteral("Interview language"));
    for (const auto &[code, name] : InterviewSessionModel::languageChoices())
        _setup.language->addItem(name, code);
    column->addWidget(_setup.language);
    _setup.languageNote = label(QStringLiteral("This server’s speech recognition cannot hear "
                                               "this language. Choose another to start."),
                                "warn", card);
    _setup.languageNote->setObjectName(QStringLiteral("languageNote"));
    _setup.languageNote->setAccessibleName(_setup.languageNote->text());
    column->addWidget(_setup.languageNote);
    column->addWidget(
        label(QStringLiteral("Choose the interviewer’s main spoken language for better "
                             "recognition."),
              "dim", card));
    auto *nameLabel = label(QStringLiteral("Your name"), "", card);
    column->addWidget(nameLabel);
    _nameController = new QLineEdit(card);
    nameLabel->setBuddy(_nameController);
    _nameController->setObjectName(QStringLiteral("nameField"));
    _nameController->setAccessibleName(QStringLiteral("Your name"));
    _nameController->setPlaceholderText(QStringLiteral("Optional"));
    column->addWidget(_nameController);

    // 9-12: documents.
    auto *divider = new QFrame(card);
    divider->setObjectName(QStringLiteral("divider"));
    divider->setFixedHeight(1);
    column->addSpacing(4);
    column->addWidget(divider);
    column->addWidget(label(QStringLiteral("Interview documents"), "heading", card));
    column->addWidget(label(QStringLiteral("Resume required · up to five optional Word "
                                           "references, 25 MB total (.doc or .docx)"),
                            "dim", card));
    _setup.resumeTile = new QFrame(card);
    _setup.resumeTile->setObjectName(QStringLiteral("resumeTile"));
    _setup.resumeTile->setProperty("box", true);
    auto *resumeRow = new QHBoxLayout(_setup.resumeTile);
    resumeRow->setContentsMargins(14, 10, 8, 10);
    resumeRow->setSpacing(12);
    _setup.resumeIcon = iconLabel(QStringLiteral("document"), textColour(), _setup.resumeTile, 22);
    resumeRow->addWidget(_setup.resumeIcon);
    auto *resumeText = new QVBoxLayout();
    resumeText->setSpacing(2);
    auto *resumeTitle = new QHBoxLayout();
    resumeTitle->setSpacing(8);
    resumeTitle->addWidget(label(QStringLiteral("Resume"), "bar", _setup.resumeTile));
    _setup.resumeTag = label(QStringLiteral("Required"), "tag", _setup.resumeTile);
    _setup.resumeTag->setObjectName(QStringLiteral("resumeTag"));
    resumeTitle->addWidget(_setup.resumeTag);
    resumeTitle->addStretch();
    resumeText->addLayout(resumeTitle);
    _setup.resumeName = label(QString(), "dim", _setup.resumeTile);
    _setup.resumeName->setObjectName(QStringLiteral("resumeName"));
    resumeText->addWidget(_setup.resumeName);
    resumeRow->addLayout(resumeText, 1);
    _setup.resumeButton = iconButton(QStringLiteral("upload"), QStringLiteral("Choose Resume"),
                                     "resumeButton", _setup.resumeTile);
    resumeRow->addWidget(_setup.resumeButton);
    column->addWidget(_setup.resumeTile);
    _setup.referenceTiles = new QVBoxLayout();
    _setup.referenceTiles->setSpacing(8);
    column->addLayout(_setup.referenceTiles);
    _setup.addReferences = new QPushButton(card);
    _setup.addReferences->setObjectName(QStringLiteral("addReferencesButton"));
    _setup.addReferences->setIcon(shellIcon(QStringLiteral("plus")));
    column->addWidget(_setup.addReferences, 0, Qt::AlignLeft);

    // The last interview, below the setup so a long one never pushes it away.
    _setup.lastInterview = new LastInterviewCard(card);
    column->addSpacing(4);
    column->addWidget(_setup.lastInterview);
    column->addStretch();

    _buildFooter(outer);

    // Wiring: each control runs its operation; results come back through the model.
    _nameController->setText(_model.candidateName());
    connect(_nameController, &QLineEdit::textChanged, this,
            [this](const QString &text) { _model.setCandidateName(text); });
    connect(_setup.accountButton, &QToolButton::clicked, this,
            &SessionSetupPage::accountPanelRequested);
    connect(_setup.buyMinutes, &QPushButton::clicked, this, &SessionSetupPage::buyMinutesRequested);
    connect(_setup.refreshWallet, &QToolButton::clicked, this, [this] { _model._refreshWallet(); });
    connect(_setup.permissionButton, &QPushButton::clicked, this,
            [this] { _model.requestAccess(); });
    connect(_setup.audioSource, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        _model.selectAudioSource(_setup.audioSource->itemData(index).toString());
    });
    connect(_setup.language, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        const QVariant code = _setup.language->itemData(index);
        _model.selectLanguage(code.isValid() ? code.toString() : QString());
    });
    connect(_setup.resumeButton, &QToolButton::clicked, this, [this] { _model._pickResume(); });
    connect(_setup.addReferences, &QPushButton::clicked, this,
            [this] { _model._pickReferenceDocument(); });
    connect(_setup.start, &QPushButton::clicked, this, [this] { _model._start(); });
    connect(_setup.dismissEndNotice, &QToolButton::clicked, this,
            [this] { _model.dismissSessionSummary(); });
    connect(_setup.viewLastInterview, &QPushButton::clicked, this, [this] {
        _setupScrollController->ensureWidgetVisible(_setup.lastInterview, 0, 0);
        _setup.lastInterview->setFocus(Qt::OtherFocusReason);
    });
    connect(_setup.lastInterview, &LastInterviewCard::saveRequested, this,
            [this] { _model.saveLastInterview(); });
    connect(_setup.lastInterview, &LastInterviewCard::clearRequested, this,
            [this] { _model.clearLastInterview(); });
}

void SessionSetupPage::_buildFooter(QVBoxLayout *outer) {
    // Outside the scrolling content: Start, and why it cannot be pressed yet,
    // stay in view at every window size.
    auto *footer = new QFrame(this);
    footer->setObjectName(QStringLiteral("setupFooter"));
    auto *centre = new QHBoxLayout(footer);
    // The right margin adds the content's scroll bar, so both columns line up.
    centre->setContentsMargins(20, 10, 30, 12);
    auto *area = new QWidget(footer);
    area->setMaximumWidth(620);
    centre->addStretch();
    centre->addWidget(area, 100);
    centre->addStretch();
    auto *column = new QVBoxLayout(area);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    _setup.error = label(QString(), "error", area);
    _setup.error->setObjectName(QStringLiteral("setupError"));
    _setup.error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(_setup.error);

    auto *row = new QHBoxLayout();
    row->setSpacing(14);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    _setup.blocker = label(QString(), "blocker", area);
    _setup.blocker->setObjectName(QStringLiteral("startBlocker"));
    texts->addWidget(_setup.blocker);
    _setup.status = label(QString(), "dim", area);
    _setup.status->setObjectName(QStringLiteral("setupStatus"));
    texts->addWidget(_setup.status);
    row->addLayout(texts, 1);

    _setup.start = new QPushButton(area);
    _setup.start->setObjectName(QStringLiteral("startButton"));
    _setup.start->setAccessibleName(QStringLiteral("Start interview session"));
    _setup.start->setProperty("role", "primary");
    _setup.start->setMinimumWidth(240);
    auto *startInside = new QHBoxLayout(_setup.start);
    startInside->setContentsMargins(16, 0, 0, 0);
    auto *startSpinner = new ProgressSpinner(16, _setup.start);
    // On the filled accent button the accent arc would vanish.
    startSpinner->setColor(AppTheme::light().onAccent);
    _setup.startSpinner = startSpinner;
    startInside->addWidget(_setup.startSpinner, 0, Qt::AlignVCenter);
    startInside->addStretch();
    row->addWidget(_setup.start, 0, Qt::AlignVCenter);
    column->addLayout(row);
    outer->addWidget(footer);
}

void SessionSetupPage::_rebuildReferenceTiles() {
    while (QLayoutItem *item = _setup.referenceTiles->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    _setup.removeButtons.clear();
    _setup.referencePaths.clear();
    QWidget *card = _setup.resumeTile->parentWidget();
    for (int index = 0; index < _model.referenceFiles().size(); ++index) {
        auto *tile = new QFrame(card);
        tile->setProperty("box", true);
        tile->setProperty("tint", "green");
        tile->setObjectName(QStringLiteral("referenceTile%1").arg(index + 1));
        auto *row = new QHBoxLayout(tile);
        row->setContentsMargins(14, 6, 8, 6);
        row->setSpacing(12);
        row->addWidget(iconLabel(QStringLiteral("book"), greenColour(), tile));
        row->addWidget(new ElidedLabel(_model.referenceFiles()[index].name, tile), 1);
        const QString tooltip = QStringLiteral("Remove reference document %1").arg(index + 1);
        auto *remove = iconButton(QStringLiteral("close"), tooltip, "", tile);
        remove->setObjectName(QStringLiteral("removeReference%1").arg(index + 1));
        connect(remove, &QToolButton::clicked, this,
                [this, index] { _model._removeReferenceDocument(index); });
        row->addWidget(remove);
        _setup.removeButtons << remove;
        _setup.referencePaths << _model.referenceFiles()[index].path;
        _setup.referenceTiles->addWidget(tile);
    }
}

void SessionSetupPage::_refreshSetupFace() {
    // Wallet.
    _setup.wallet->setText(_model.walletLoading()
                               ? QStringLiteral("Loading wallet…")
                               : InterviewSessionModel::_durationLabel(_model.balanceSeconds()) +
                                     QStringLiteral(" available"));
    _setup.wallet->setAccessibleName(_setup.wallet->text());

    // Audio access.
    _setup.microphoneSpinner->setVisible(_model.checkingPermissions());
    _setup.microphoneIcon->setVisible(!_model.checkingPermissions());
    _setup.microphoneIcon->setPixmap(
        _model.microphoneGranted() ? shellPixmap(QStringLiteral("check"), greenColour(), 16)
                                   : shellPixmap(QStringLiteral("warning"), amberColour(), 16));
    _setup.microphoneState->setText(_model.checkingPermissions() ? QStringLiteral("Checking…")
                                    : _model.microphoneGranted() ? QStringLiteral("Ready")
                                                                 : QStringLiteral("Access needed"));
    setRole(_setup.microphoneState, _model.checkingPermissions() ? "dim"
                                    : _model.microphoneGranted() ? "ok"
                                                                 : "warn");
    _setup.meetingIcon->setPixmap(_model.systemAudioAvailable()
                                      ? shellPixmap(QStringLiteral("check"), greenColour(), 16)
                                      : shellPixmap(QStringLiteral("info"), dimColour(), 16));
    _setup.meetingState->setText(_model.systemAudioAvailable()
                                     ? QStringLiteral("Available")
                                     : QStringLiteral("Checked at start"));
    setRole(_setup.meetingState, _model.systemAudioAvailable() ? "ok" : "dim");
    const bool needsAccess = !_model.checkingPermissions() && !_model.microphoneGranted();
    _setup.permissionButton->setVisible(needsAccess);
    const QString action = _model._permissionActionLabel();
    _setup.permissionButton->setText(
        (_model.permissionRequestDenied() ? QStringLiteral("⚙  ") : QStringLiteral("🎙  ")) +
        action);
    _setup.permissionButton->setAccessibleName(action);
    _setup.permissionNote->setVisible(_model.permissionRequestDenied() &&
                                      !_model.microphoneGranted());

    // Source list: rebuilt only when the offered sources change, so an open
    // list is not reset by every redraw.
    QStringList ids;
    for (const auto &source : _model.audioSources())
        ids << source.value(protocol::name(protocol::desktop_audio::key::kBundleIdentifier)) +
                   QLatin1Char('\n') +
                   source.value(protocol::name(protocol::desktop_audio::key::kName));
    if (ids != _setup.sourceIds || _setup.audioSource->count() == 0) {
        _setup.sourceIds = ids;
        _setup.audioSource->clear();
        _setup.audioSource->addItem(appPlatformText(appPlatformTexts.allAudioFallbackSource),
                                    QString());
        for (const auto &source : _model.audioSources()) {
            const QString name = source.value(protocol::name(protocol::desktop_audio::key::kName));
            _setup.audioSource->addItem(
                name.isEmpty() ? QStringLiteral("Application") : name,
                source.value(protocol::name(protocol::desktop_audio::key::kBundleIdentifier)));
        }
    }
    const int sourceIndex = _setup.audioSource->findData(_model.selectedAudioSourceId());
    _setup.audioSource->setCurrentIndex(sourceIndex < 0 ? 0 : sourceIndex);
    markChosenEntry(_setup.audioSource);
    // The table of languages stays; the ones this backend cannot recognise
    // say so in the list and under it while chosen.
    for (int index = 0; index < _setup.language->count(); ++index) {
        const auto &[code, name] = InterviewSessionModel::languageChoices().at(index);
        const bool available = _model.recognizedLanguages().covers(code);
        const QString text = available
                                 ? name
                                 : name + QStringLiteral(" — ") +
                                       QString::fromUtf8(RecognizedLanguages::kUnavailableText);
        if (_setup.language->itemText(index) != text) _setup.language->setItemText(index, text);
    }
    const int languageIndex = _setup.language->findData(_model.interviewLanguage());
    if (languageIndex >= 0) _setup.language->setCurrentIndex(languageIndex);
    markChosenEntry(_setup.language);
    _setup.languageNote->setVisible(
        !_model.recognizedLanguages().covers(_model.interviewLanguage()));
    _setup.audioSource->setEnabled(!_model.starting());
    _setup.language->setEnabled(!_model.starting());
    _nameController->setEnabled(!_model.starting());

    // Documents.
    _setup.resumeName->setText(_model.hasResume()
                                   ? _model.resumeFile()->name
                                   : QStringLiteral("Used to personalize your interview"));
    _setup.resumeTile->setProperty("tint", _model.hasResume() ? "green" : "");
    // Chosen reads as chosen: a check in place of the blank page, "Added".
    _setup.resumeIcon->setPixmap(_model.hasResume()
                                     ? shellPixmap(QStringLiteral("check"), greenColour(), 22)
                                     : shellPixmap(QStringLiteral("document"), textColour(), 22));
    _setup.resumeTag->setText(_model.hasResume() ? QStringLiteral("✓ Added")
                                                 : QStringLiteral("Required"));
    setRole(_setup.resumeTag, _model.hasResume() ? "tagOk" : "tag");
    restyle(_setup.resumeTile);
    const QString resumeAction =
        _model.hasResume() ? QStringLiteral("Change Resume") : QStringLiteral("Choose Resume");
    _setup.resumeButton->setIcon(
        shellIcon(_model.hasResume() ? QStringLiteral("edit") : QStringLiteral("upload")));
    _setup.resumeButton->setToolTip(resumeAction);
    _setup.resumeButton->setAccessibleName(resumeAction);
    _setup.resumeButton->setEnabled(!_model.starting());
    QStringList paths;
    for (const InterviewSessionModel::ChosenFile &file : std::as_const(_model.referenceFiles()))
        paths << file.path;
    if (paths != _setup.referencePaths) _rebuildReferenceTiles();
    for (QToolButton *remove : std::as_const(_setup.removeButtons))
        remove->setEnabled(!_model.starting());
    const QString addLabel = QStringLiteral("Add reference documents (%1/%2)")
                                 .arg(_model.referenceFiles().size())
                                 .arg(InterviewSessionModel::kMaxReferenceDocuments);
    _setup.addReferences->setText(addLabel);
    _setup.addReferences->setAccessibleName(addLabel);
    _setup.addReferences->setEnabled(!_model.starting() &&
                                     _model.referenceFiles().size() <
                                         InterviewSessionModel::kMaxReferenceDocuments);

    // Messages and start.
    _setup.error->setVisible(_model.error().has_value());
    _setup.error->setText(_model.error().value_or(QString()));
    _setup.error->setAccessibleName(_model.error().value_or(QString()));
    _setup.status->setText(_model.status());
    _setup.status->setAccessibleName(_model.status());
    _setup.startSpinner->setVisible(_model.starting());
    _setup.start->setIcon(_model.starting() ? QIcon() : shellIcon(QStringLiteral("play")));
    _setup.start->setText(QStringLiteral("Start interview session"));
    _setup.start->setEnabled(_model.canStart());
    _refreshGlance();
}

void SessionSetupPage::_refreshGlance() {
    const std::optional<QString> blocker = _model.startBlocker();
    _setup.blocker->setVisible(blocker.has_value());
    _setup.blocker->setText(blocker.value_or(QString()));
    _setup.blocker->setAccessibleName(blocker.value_or(QString()));
    // A screen reader on the disabled button hears why.
    _setup.start->setAccessibleDescription(blocker.value_or(QString()));
    _setup.status->setVisible(!_model.status().isEmpty());

    const auto &summary = _model.lastSessionSummary();
    // A new notice is read first: the face opens at its top, where it sits.
    if (summary && _setup.endNotice->isHidden())
        _setupScrollController->verticalScrollBar()->setValue(0);
    _setup.endNotice->setVisible(summary.has_value());
    if (summary) {
        const QString text = InterviewSessionModel::sessionSummaryText(*summary);
        _setup.endNoticeText->setText(text);
        _setup.endNoticeText->setAccessibleName(text);
    }
    _setup.viewLastInterview->setVisible(_model.lastInterview().has_value());
    _setup.lastInterview->showInterview(_model.lastInterview());
}
