// The account panel and the account-level actions.

#include "desktop_shell.h"
#include "desktop_shell_widgets.h"
#include "shell_icons.h"

#include "src/auth/auth_controller.h"
#include "src/legal/legal_document_dialog.h"
#include "src/services/app_error.h"
#include "src/services/desktop_audio_capture_service.h"
#include "src/services/desktop_interview_service.h"
#include "src/services/json.h"
#include "src/theme/app_theme.h"
#include "src/theme/plain_text_label.h"
#include "src/update/desktop_update.h"
#include "toolkit/method_channel.h"

#include <QClipboard>
#include <QDate>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>

using toolkit::Value;
using toolkit::ValueMap;

namespace {

// The widest the panel gets; a window narrower than this is covered across its full width.
constexpr int kPanelWidth = 336;

// The names in braces are theme colours that AppTheme::expand fills in, so this text is no valid
// style sheet before that. The selectors match the object names set in _accountSidebar, and
// renaming one side alone loses the styling. The badge's radius of 21 is half its fixed size of
// 42, which makes it a circle.
const char *kPanelStyle = R"(
QFrame#accountPanel { background: {sidePanel/100}; border-left: 1px solid {outline/43}; }
QScrollArea, QWidget#accountPanelContent { background: transparent; border: none; }
QLabel { color: {onSurface}; background: transparent; }
QLabel#accountBadge { background: {raisedHover}; border-radius: 21px; font-size: 18px; }
QLabel#accountTitle { font-size: 16px; font-weight: 600; }
QLabel#accountEmail { color: {onSurface/62}; }
QFrame#accountDivider { background: {outline/20}; max-height: 1px; border: none; }
QPushButton { color: {onSurface}; background: transparent; border: none; border-radius: 10px; padding: 9px 12px; text-align: left; }
QPushButton:hover { background: {outline/14}; }
QToolButton { color: {onSurface}; background: transparent; border: none; border-radius: 8px; padding: 4px; font-size: 15px; }
QToolButton:hover { background: {outline/16}; }
)";

// Flutter's drawer scrim: black at 54 %.
constexpr int kScrimAlpha = 138;

// Dims the setup screen while the account panel is open and closes the panel
// when pressed, like the barrier of a modal drawer. The panel above it is
// painted fully opaque: the theme's nearly opaque navy let the setup screen's
// texts read through it, the dimmed ones included.
class AccountScrim : public QWidget {
public:
    // Takes a callback instead of the shell, so the scrim needs to know nothing about how the
    // panel closes. It starts hidden, and _setAccountPanelOpen shows it.
    AccountScrim(std::function<void()> onPress, QWidget *parent)
        : QWidget(parent), _onPress(std::move(onPress)) {
        setObjectName(QStringLiteral("accountScrim"));
        setAccessibleName(QStringLiteral("Dismiss account panel"));
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        // 54 % of 255 is 137.7, hence the alpha of 138.
        painter.fillRect(rect(), QColor(0, 0, 0, kScrimAlpha));
    }
    void mousePressEvent(QMouseEvent *event) override {
        // An accepted press is not passed on to the parent widget, so the screen beneath does not
        // react to the click that closes the panel.
        event->accept();
        if (_onPress) _onPress();
    }

private:
    std::function<void()> _onPress;
};

}  // namespace

// Builds the scrim and the panel as sibling children of the shell, outside its layouts:
// _placeAccountPanel and _setAccountPanelOpen set their geometry by hand. The scrim is stored in
// its member here, while the panel is returned for the caller to keep. Both start hidden.
QWidget *DesktopShell::_accountSidebar() {
    _accountScrim = new AccountScrim([this] { _setAccountPanelOpen(false); }, this);
    auto *sidebar = new QFrame(this);
    sidebar->setObjectName(QStringLiteral("accountPanel"));
    sidebar->setAccessibleName(QStringLiteral("Your account"));
    sidebar->setStyleSheet(AppTheme::light().expand(QString::fromLatin1(kPanelStyle)) +
                           AppTheme::light().scrollBarStyleSheet());
    // The entries scroll in a window too short for all of them, rather than
    // being squeezed until their labels are cut.
    QScrollArea *scroll = verticalScrollArea(QStringLiteral("accountPanelScroll"), sidebar);
    auto *sidebarLayout = new QVBoxLayout(sidebar);
    sidebarLayout->setContentsMargins(0, 0, 0, 0);
    sidebarLayout->addWidget(scroll);
    auto *panel = new QWidget(scroll);
    panel->setObjectName(QStringLiteral("accountPanelContent"));
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(4);

    auto *header = new QHBoxLayout();
    header->setSpacing(12);
    auto *badge = new PlainTextLabel(panel);
    badge->setPixmap(shellPixmap(QStringLiteral("account"), AppTheme::light().onSurface, 22));
    badge->setObjectName(QStringLiteral("accountBadge"));
    badge->setFixedSize(42, 42);
    badge->setAlignment(Qt::AlignCenter);
    header->addWidget(badge);
    auto *who = new QVBoxLayout();
    who->setSpacing(2);
    auto *title = new PlainTextLabel(QStringLiteral("Your account"), panel);
    title->setObjectName(QStringLiteral("accountTitle"));
    who->addWidget(title);
    // The address is read once, while the panel is built. With no session or an empty address the
    // line says "Signed in" instead of staying blank.
    const auto &session = _authController.session();
    const QString email = session && !session->user.email.isEmpty() ? session->user.email
                                                                    : QStringLiteral("Signed in");
    auto *emailLabel = new ElidedLabel(email, panel);
    emailLabel->setObjectName(QStringLiteral("accountEmail"));
    who->addWidget(emailLabel);
    header->addLayout(who, 1);
    auto *close = new QToolButton(panel);
    close->setObjectName(QStringLiteral("closeAccountPanel"));
    close->setIcon(shellIcon(QStringLiteral("close")));
    close->setToolTip(QStringLiteral("Close account panel"));
    close->setAccessibleName(QStringLiteral("Close account panel"));
    connect(close, &QToolButton::clicked, this, [this] { _setAccountPanelOpen(false); });
    header->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(header);
    column->addSpacing(14);

    // Appends to the column at the moment of the call, so the order of the divider and entry calls
    // below is the order on screen.
    const auto divider = [&] {
        auto *line = new QFrame(panel);
        line->setObjectName(QStringLiteral("accountDivider"));
        line->setFixedHeight(1);
        column->addSpacing(6);
        column->addWidget(line);
        column->addSpacing(6);
    };
    const AppTheme theme = AppTheme::light();
    // The outer lambda borrows this function's locals by reference and must not outlive it. The
    // click handler inside does outlive it, which is why it copies the key.
    const auto entry = [&](const QString &iconName, const QString &text, const QString &key,
                           std::optional<QColor> colour) {
        // "&&": a lone "&" would mark a keyboard mnemonic and vanish from the label.
        auto *button = new QPushButton(QString(text).replace(u'&', QStringLiteral("&&")), panel);
        button->setIcon(shellIcon(iconName, colour.value_or(theme.onSurface)));
        button->setIconSize(QSize(18, 18));
        // The key serves twice: it ends the object name, as in account_export, and it selects the
        // action in _handleAccountAction. A new entry needs a branch there, or its click only
        // closes the panel.
        button->setObjectName(QStringLiteral("account_") + key);
        button->setAccessibleName(text);
        button->setCursor(Qt::PointingHandCursor);
        // A style sheet on the button itself wins over the panel's QPushButton rule, so the colour
        // changes while padding and hover stay as they are.
        if (colour) button->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(*colour)));
        connect(button, &QPushButton::clicked, this, [this, key] {
            // The panel closes before the action starts, so a dialog or notice that follows is not
            // opened beneath the scrim.
            _setAccountPanelOpen(false);
            _handleAccountAction(key);
        });
        column->addWidget(button);
    };
    entry(QStringLiteral("gift"), QStringLiteral("Refer & Earn 30 minutes"),
          QStringLiteral("referrals"), std::nullopt);
    entry(QStringLiteral("update"), QStringLiteral("Check for updates"), QStringLiteral("updates"),
          std::nullopt);
    entry(QStringLiteral("export"), QStringLiteral("Export my data"), QStringLiteral("export"),
          std::nullopt);
    divider();
    entry(QStringLiteral("document"), QStringLiteral("Terms of Service"), QStringLiteral("terms"),
          std::nullopt);
    entry(QStringLiteral("shield"), QStringLiteral("Privacy Policy"), QStringLiteral("privacy"),
          std::nullopt);
    // Takes up the spare height, which moves the data and log-out entries to the bottom of a tall
    // window. In a short one it shrinks to nothing and the column scrolls.
    column->addStretch(1);
    divider();
    entry(QStringLiteral("clear"), QStringLiteral("Clear interview data"), QStringLiteral("clear"),
          std::nullopt);
    entry(QStringLiteral("trash"), QStringLiteral("Delete account"), QStringLiteral("delete"),
          theme.danger);
    entry(QStringLiteral("logout"), QStringLiteral("Log out"), QStringLiteral("logout"),
          theme.dangerSoft);

    // The scroll area takes ownership here. The content gets its layout before this call, as
    // QScrollArea requires for the content to show.
    scroll->setWidget(panel);
    // An explicit hide is needed, since showing the shell would otherwise show this child with it.
    sidebar->hide();
    return sidebar;
}

// Repositions the children that no layout manages. The scrim and the panel must exist by the first
// resize, because _placeAccountPanel uses both without a null check.
void DesktopShell::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    _placeAccountPanel();
    _placeOverlayCard();
    _placeNotice();
}

// Puts the panel at its resting place without sliding. In a window 1000 pixels wide an open panel
// starts at x = 664 and a closed one at x = 1000, just outside the right edge. In one 300 wide it
// is 300 wide and opens at x = 0.
void DesktopShell::_placeAccountPanel() {
    _accountScrim->setGeometry(rect());
    const int width = std::min(kPanelWidth, this->width());
    const int x = _accountPanelOpen ? this->width() - width : this->width();
    _accountPanel->setGeometry(x, 0, width, height());
}

// Slides the panel in or out and shows or hides the scrim with it. Opening is refused while a
// session runs; closing is always possible. The flag changes at once, ahead of the animation, so
// that a resize and the end of an earlier slide see the newest wish.
void DesktopShell::_setAccountPanelOpen(bool open) {
    if (open && _model->running()) return;
    _accountPanelOpen = open;
    const int width = std::min(kPanelWidth, this->width());
    const QRect shown(this->width() - width, 0, width, height());
    const QRect hidden(this->width(), 0, width, height());
    auto *slide = new QPropertyAnimation(_accountPanel, "geometry", _accountPanel);
    slide->setDuration(220);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    // A visible panel starts from where it is now, so reversing a half-finished slide does not
    // make it jump. A hidden one starts from the end opposite to its target.
    slide->setStartValue(_accountPanel->isVisible() ? _accountPanel->geometry()
                                                    : (open ? hidden : shown));
    slide->setEndValue(open ? shown : hidden);
    if (open) {
        _accountScrim->setGeometry(rect());
        _accountScrim->show();
        // The scrim is raised before the panel, which leaves the panel on top; the other way round
        // it would be dimmed and would lose its clicks to the scrim.
        _accountScrim->raise();
        // Moves the panel to the start of the slide before it is shown, so it does not flash at an
        // older position.
        _accountPanel->setGeometry(slide->startValue().toRect());
        _accountPanel->show();
        _accountPanel->raise();
    } else {
        // The scrim goes at once, so the screen beneath can be used while the panel is still
        // sliding out.
        _accountScrim->hide();
        connect(slide, &QPropertyAnimation::finished, _accountPanel, [this] {
            // The panel may have been opened again during the 220 ms, and then the end of this
            // older slide must not hide it.
            if (!_accountPanelOpen) _accountPanel->hide();
        });
    }
    // The animation deletes itself when it stops, so the pointer must not be kept.
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

// Maps an entry's key to its action. The coroutine actions are started and not awaited: each runs
// to its first suspension, control returns here, and the rest follows from the event loop. An
// unknown key does nothing.
void DesktopShell::_handleAccountAction(const QString &key) {
    if (key == QLatin1String("referrals")) {
        _showReferrals();
    } else if (key == QLatin1String("updates")) {
        _checkForUpdates();
    } else if (key == QLatin1String("export")) {
        _exportData();
    } else if (key == QLatin1String("terms") || key == QLatin1String("privacy")) {
        _showLegalDocument(key);
    } else if (key == QLatin1String("clear")) {
        _clearInterviewData();
    } else if (key == QLatin1String("delete")) {
        _deleteAccount();
    } else if (key == QLatin1String("logout")) {
        _signOut();
    }
}

// Leaves the session in the model first, then stops what runs, and signs out last. If the stop
// answers false, the coroutine ends without signing out.
QCoro::Task<void> DesktopShell::_signOut() {
    const std::shared_ptr<bool> alive = _alive;
    _model->leaveSessionForSignOut(QStringLiteral("Signing out..."));
    // Refers to the controller directly, so the sign-out after the wait does not go through a
    // member of this screen.
    AuthController &auth = _authController;
    if (!co_await _stopSessionAndHideOverlay()) co_return;
    // Signing out makes the gate replace (and destroy) this screen.
    co_await auth.signOut();
}

// Asks the backend for a checkout session and opens its page in the browser. The error of an
// earlier try is cleared first, so it does not stand beside the new status.
QCoro::Task<void> DesktopShell::_buyMinutes() {
    const std::shared_ptr<bool> alive = _alive;
    _model->setError(std::nullopt);
    _model->setStatus(QStringLiteral("Opening secure checkout…"));
    _markDirty();
    std::exception_ptr failure;
    try {
        const ValueMap checkout = co_await _backendClient.createCheckoutSession(_accessToken());
        const QString url = checkout.value(QStringLiteral("checkoutUrl")).toString();
        // Only the service's own pages are opened, so a tampered reply cannot
        // send the user elsewhere.
        const QString origin = QUrl(_backendClient.baseUrl()).adjusted(QUrl::RemovePath).toString();
        // The slash after the origin matters: without it, a longer host name that merely begins
        // with the same characters would pass the comparison. An empty address, as from a reply
        // without checkoutUrl, fails here too.
        if (!url.startsWith(origin + QLatin1Char('/')))
            throw AppError::service(QStringLiteral("Invalid checkout URL"));
        if (!*alive) co_return;
        co_await _audioCapture->openExternalUrl(url);
        if (!*alive) co_return;
        // Nothing here waits for the payment. The coroutine ends once the page is open, so the
        // status asks the user to refresh the wallet.
        _model->setStatus(QStringLiteral("Complete payment in your browser, then refresh wallet"));
        _markDirty();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && *alive) _showFailure(failure);
}

// Opens the document for a key. Another dialog can pass itself as parent so that the document
// belongs to it; null means this screen.
void DesktopShell::_showLegalDocument(const QString &type, QWidget *parentWidget) {
    static const QMap<QString, LegalDocumentType> types{
        {QStringLiteral("terms"), LegalDocumentType::terms},
        {QStringLiteral("privacy"), LegalDocumentType::privacy},
        {QStringLiteral("ai"), LegalDocumentType::ai},
        {QStringLiteral("voice"), LegalDocumentType::voice},
        {QStringLiteral("purchases"), LegalDocumentType::purchases},
        {QStringLiteral("refunds"), LegalDocumentType::refunds},
    };
    // Needed because QMap::value answers a missing key with a default value, which would open a
    // document nobody asked for.
    if (!types.contains(type)) return;
    auto *dialog = LegalDocumentDialog::open(types.value(type), parentWidget ? parentWidget : this);
    dialog->setStyleSheet(dialogStyleSheet());
    rejectOnOutsideClick(dialog);
}

// --- Notices ---

void DesktopShell::_showNotice(const QString &text) {
    // The text is set before the notice is placed, because its width and position follow from the
    // text's size.
    _notice->setText(text);
    _notice->setAccessibleName(text);
    _notice->adjustSize();
    _placeNotice();
    _notice->show();
    // Lifts the notice above siblings raised since, such as the account panel.
    _notice->raise();
    const std::shared_ptr<bool> alive = _alive;
    // Assigning the new timer drops the previous one, so each notice gets its full time: with a
    // second notice at 3 seconds, hiding happens at 7 seconds and not at 4.
    _noticeTimer = _clock().singleShot(std::chrono::seconds(4), [this, alive] {
        if (*alive) _notice->hide();
    });
}

void DesktopShell::_placeNotice() {
    // A resize can arrive before the notice has been created.
    if (!_notice) return;
    // Leaves at least 16 pixels on each side. In a window 800 wide a 300 pixel text sits at x =
    // 250; in one 300 wide a 500 pixel text is cut down to 268 and sits at x = 16.
    const int width = std::min(_notice->sizeHint().width(), this->width() - 32);
    _notice->setFixedWidth(width);
    // Only after the width is fixed is the height of the wrapped text known, and the move below
    // needs it to keep the notice 20 pixels above the bottom.
    _notice->adjustSize();
    _notice->move((this->width() - width) / 2, height() - _notice->height() - 20);
}

// --- Account actions ---

namespace {

// JSON text indented by two spaces, members in the order the service sent them.
QString indentedJson(const toolkit::Value &value, int depth = 0) {
    // Members stand one level deeper than the closing bracket. At depth 0 they get 2 spaces and
    // the bracket none; at depth 1 they get 4 and the bracket 2. The opening bracket gets no
    // indent, since it follows a key or an indent the caller has written.
    const QString inner(2 * (depth + 1), QLatin1Char(' '));
    const QString outer(2 * depth, QLatin1Char(' '));
    if (value.isMap()) {
        const auto &map = value.toMap();
        // Without this case an empty map would come out as two brackets with a blank line between
        // them.
        if (map.isEmpty()) return QStringLiteral("{}");
        QStringList members;
        for (const auto &[key, member] : map)
            members << inner + QString::fromUtf8(Json::encode(toolkit::Value(key))) +
                           QStringLiteral(": ") + indentedJson(member, depth + 1);
        return QStringLiteral("{\n") + members.join(QStringLiteral(",\n")) + QLatin1Char('\n') +
               outer + QLatin1Char('}');
    }
    if (value.isList()) {
        const auto &list = value.toList();
        if (list.empty()) return QStringLiteral("[]");
        QStringList items;
        for (const auto &item : list) items << inner + indentedJson(item, depth + 1);
        return QStringLiteral("[\n") + items.join(QStringLiteral(",\n")) + QLatin1Char('\n') +
               outer + QLatin1Char(']');
    }
    // Everything that is neither a map nor a list, null included, is written by the encoder on one
    // line and ends the recursion.
    return QString::fromUtf8(Json::encode(value));
}

// The box owns the button, and the role decides which of the box's signals a click sends. The
// visible text doubles as the accessible name.
QPushButton *dialogButton(QDialogButtonBox *buttons, const QString &text,
                          QDialogButtonBox::ButtonRole role, const char *name) {
    auto *button = buttons->addButton(text, role);
    button->setObjectName(QString::fromLatin1(name));
    button->setAccessibleName(text);
    return button;
}

// The object name is optional and is given where the label must be found or styled by name.
QLabel *dialogText(const QString &text, QWidget *parent, const char *name = nullptr) {
    auto *label = new PlainTextLabel(text, parent);
    label->setWordWrap(true);
    if (name) label->setObjectName(QString::fromLatin1(name));
    return label;
}

// Builds the common frame of the account dialogs: title, style and a column that already holds the
// heading. The callers cast the layout to QVBoxLayout unchecked, so its type must stay the same
// here. The dialog does not delete itself on close; whoever awaits it has to.
QDialog *newDialog(QWidget *parent, const QString &title, const char *name) {
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QString::fromLatin1(name));
    dialog->setWindowTitle(title);
    dialog->setAccessibleName(title);
    dialog->setStyleSheet(dialogStyleSheet());
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(12);
    auto *heading = new PlainTextLabel(title, dialog);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    column->addWidget(heading);
    return dialog;
}

}  // namespace

// The ISO form writes year, month and day with leading zeros, so exported files sort by day when
// sorted by name.
QString DesktopShell::exportFileName(const QDate &day) {
    return QStringLiteral("velquor-export-") + day.toString(Qt::ISODate) + QStringLiteral(".json");
}

// Fetches the whole export, turns it into indented JSON and hands name and content to the platform
// side in one channel call, which shows the result as its reply. The content is held in memory
// throughout.
QCoro::Task<void> DesktopShell::_exportData() {
    const std::shared_ptr<bool> alive = _alive;
    _model->setStatus(QStringLiteral("Preparing privacy export…"));
    _markDirty();
    std::exception_ptr failure;
    try {
        const ValueMap exported = co_await _backendClient.exportPrivacyData(_accessToken());
        const QString content = indentedJson(toolkit::Value(exported));
        // The day comes from the shell's clock, not directly from the system's, and is the local
        // day: at 23:30 UTC, in a zone two hours ahead, the file already carries the next day.
        const QDate today = QDateTime::fromMSecsSinceEpoch(_clock().nowMs()).date();
        const toolkit::MethodChannel files(_environment.messenger,
                                           QStringLiteral("app.velquor/resume_picker"));
        const toolkit::Value arguments(ValueMap{{QStringLiteral("fileName"), exportFileName(today)},
                                                {QStringLiteral("content"), content}});
        const toolkit::Value saved =
            co_await files.invokeMethod(QStringLiteral("saveTextFile"), arguments);
        if (!*alive) co_return;
        // A null or empty reply counts as a cancelled save, not as an error; failures arrive as
        // exceptions.
        _model->setStatus(saved.isNull() || saved.toString().isEmpty()
                              ? QStringLiteral("Export cancelled")
                              : QStringLiteral("Privacy export saved successfully"));
        _markDirty();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && *alive) _showFailure(failure);
}

QCoro::Task<void> DesktopShell::_checkForUpdates() {
    // The copied pointer keeps the flag readable even when the screen is destroyed during a wait.
    // Once it reads false, no member may be touched, so the check comes directly after the wait.
    const std::shared_ptr<bool> alive = _alive;
    DesktopUpdateController &updates = _updateController;
    const bool checked = co_await updates.checkNow();
    if (!*alive) co_return;
    // The answer tells whether the check itself worked; only then does the requirement mean
    // anything. A failed check shows the controller's message, or a general one if it has none.
    if (checked) {
        switch (updates.requirement()) {
            case UpdateRequirement::required:
                _model->setStatus(QStringLiteral("An update is required to continue"));
                break;
            case UpdateRequirement::optional:
                _model->setStatus(
                    QStringLiteral("Version ") +
                    (updates.release() ? updates.release()->latestVersion : QString()) +
                    QStringLiteral(" is available"));
                break;
            case UpdateRequirement::none:
                _model->setStatus(QStringLiteral("Velquor is up to date"));
                break;
        }
    } else {
        _model->setError(updates.errorMessage().value_or(
            QStringLiteral("Unable to check for updates right now.")));
    }
    _markDirty();
}

// Asks first and calls the backend only after "Clear data". The status changes after the call has
// returned, so a failed deletion never reads as done.
QCoro::Task<void> DesktopShell::_clearInterviewData() {
    const std::shared_ptr<bool> alive = _alive;
    // The dialog is a child of this screen and goes with it. The guarded pointer then turns null,
    // and the code after the wait can tell.
    QPointer<QDialog> dialog =
        newDialog(this, QStringLiteral("Clear interview data?"), "clearDataDialog");
    auto *column = static_cast<QVBoxLayout *>(dialog->layout());
    column->addWidget(dialogText(
        QStringLiteral("This removes stored interview sessions and active resume/conversation "
                       "context. Your Google account remains connected."),
        dialog));
    auto *buttons = new QDialogButtonBox(dialog);
    dialogButton(buttons, QStringLiteral("Cancel"), QDialogButtonBox::RejectRole, "clearCancel");
    setDialogButtonKind(dialogButton(buttons, QStringLiteral("Clear data"),
                                     QDialogButtonBox::AcceptRole, "clearConfirm"),
                        "primary");
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    dialog->setFixedWidth(460);
    rejectOnOutsideClick(dialog);
    DialogResult finished(dialog);
    const int result = co_await finished;
    // Deferred to the event loop, since the wait may have been ended from within one of the
    // dialog's own signals.
    if (dialog) dialog->deleteLater();
    // Cancel, and any other answer than accepting, ends here without a request.
    if (!*alive || result != QDialog::Accepted) co_return;
    std::exception_ptr failure;
    try {
        co_await _backendClient.deleteInterviewData(_accessToken());
        if (!*alive) co_return;
        _model->setStatus(QStringLiteral("Interview data cleared"));
        _markDirty();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && *alive) _showFailure(failure);
}

// Deletes the account after a typed confirmation, in a fixed order: stop the engine, delete on the
// backend, sign out. A step that throws skips the later ones, so a failed deletion leaves the user
// signed in with the error shown.
QCoro::Task<void> DesktopShell::_deleteAccount() {
    const std::shared_ptr<bool> alive = _alive;
    QPointer<QDialog> dialog =
        newDialog(this, QStringLiteral("Delete account permanently?"), "deleteAccountDialog");
    auto *column = static_cast<QVBoxLayout *>(dialog->layout());
    column->addWidget(dialogText(
        QStringLiteral("This removes your account, sign-in identities and personal interview "
                       "data. Type DELETE to confirm."),
        dialog));
    auto *confirmation = new QLineEdit(dialog);
    confirmation->setObjectName(QStringLiteral("deleteConfirmation"));
    confirmation->setAccessibleName(QStringLiteral("Type DELETE to confirm"));
    confirmation->setPlaceholderText(QStringLiteral("DELETE"));
    column->addWidget(confirmation);
    auto *buttons = new QDialogButtonBox(dialog);
    dialogButton(buttons, QStringLiteral("Cancel"), QDialogButtonBox::RejectRole, "deleteCancel");
    auto *confirm = dialogButton(buttons, QStringLiteral("Delete account"),
                                 QDialogButtonBox::AcceptRole, "deleteConfirm");
    setDialogButtonKind(confirm, "primary");
    confirm->setEnabled(false);
    connect(confirmation, &QLineEdit::textChanged, confirm, [confirm](const QString &text) {
        // Spaces around the word are ignored, but case is not: " DELETE " enables the button and
        // "delete" does not. Changing the text afterwards disables it again.
        confirm->setEnabled(text.trimmed() == QLatin1String("DELETE"));
    });
    // Checks the button once more, so that no route to the accepted signal can get past the typed
    // word.
    connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog, confirm] {
        if (confirm->isEnabled()) dialog->accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    dialog->setFixedWidth(480);
    confirmation->setFocus();
    DialogResult finished(dialog);
    const int result = co_await finished;
    if (dialog) dialog->deleteLater();
    if (!*alive || result != QDialog::Accepted) co_return;

    // Read before the first request, so the account deleted is the one that was signed in when the
    // user confirmed, even if the session changes while the engine stops.
    const QString token = _accessToken();
    DesktopInterviewService *service = &_model->engine();
    AuthController &auth = _authController;
    std::exception_ptr failure;
    try {
        co_await service->stop(true);
        if (!*alive) co_return;
        co_await _backendClient.deleteAccount(token);
        if (!*alive) co_return;
        // The gate replaces (and destroys) this screen once signed out.
        co_await auth.signOut();
        // Returns at once, because the screen may no longer exist and nothing after this point may
        // use it.
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && *alive) _showFailure(failure);
}

// Loads the referral data, then builds the dialog from it, so nothing opens when the request
// fails. The code and the token are copied into the handlers and stay as they were when the dialog
// opened.
QCoro::Task<void> DesktopShell::_showReferrals() {
    const std::shared_ptr<bool> alive = _alive;
    const QString token = _accessToken();
    if (token.isEmpty()) {
        _showNotice(QStringLiteral("Please sign in to use referrals."));
        co_return;
    }
    ValueMap info;
    std::exception_ptr failure;
    try {
        info = co_await _backendClient.fetchReferralInfo(token);
    } catch (...) {
        failure = std::current_exception();
    }
    // Stands before the failure branch because both ways on use this screen.
    if (!*alive) co_return;
    if (failure) {
        _showFailure(failure);
        // Relies on _showFailure having left an error in the model; dereferencing an empty
        // optional is undefined behaviour.
        _showNotice(*_model->error());
        co_return;
    }

    // A missing code gives an empty text. Any other value is turned into text first, so a code
    // sent as a number works too.
    const QString code = info.value(QStringLiteral("code")).isNull()
                             ? QString()
                             : info.value(QStringLiteral("code")).describe().toUpper();
    QPointer<QDialog> dialog =
        newDialog(this, QStringLiteral("Refer & Earn 30 minutes"), "referralDialog");
    // The 48 are the two side margins of 24 that newDialog sets, so 440 of the 488 pixels remain
    // for the content.
    dialog->setFixedWidth(440 + 48);
    auto *column = static_cast<QVBoxLayout *>(dialog->layout());
    const QString captionStyle = AppTheme::light().expand(
        QStringLiteral("color: {link}; font-size: 11px; font-weight: 700;"));
    auto *caption = dialogText(QStringLiteral("YOUR REFERRAL CODE"), dialog);
    caption->setStyleSheet(captionStyle);
    column->addWidget(caption);
    auto *codeRow = new QHBoxLayout();
    auto *codeText = dialogText(code, dialog, "referralCode");
    codeText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    codeText->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 700;"));
    codeRow->addWidget(codeText, 1);
    auto *copy = new QToolButton(dialog);
    copy->setObjectName(QStringLiteral("copyReferralCode"));
    copy->setIcon(shellIcon(QStringLiteral("copy")));
    copy->setToolTip(QStringLiteral("Copy referral code"));
    copy->setAccessibleName(QStringLiteral("Copy referral code"));
    codeRow->addWidget(copy);
    column->addLayout(codeRow);
    column->addWidget(dialogText(
        QStringLiteral("Share the code with a friend. You earn 30 minutes when they make their "
                       "first purchase of at least 30 minutes."),
        dialog));
    auto *invite = new QPushButton(QStringLiteral("Copy invitation"), dialog);
    invite->setObjectName(QStringLiteral("copyInvitation"));
    setDialogButtonKind(invite, "textButton");
    invite->setIcon(shellIcon(QStringLiteral("share"), AppTheme::light().link));
    column->addWidget(invite, 0, Qt::AlignLeft);
    auto *line = new QFrame(dialog);
    line->setFixedHeight(1);
    line->setStyleSheet(AppTheme::light().expand(QStringLiteral("background: {outline/24};")));
    column->addWidget(line);
    auto *claim = new QLineEdit(dialog);
    claim->setObjectName(QStringLiteral("referralClaimField"));
    claim->setPlaceholderText(QStringLiteral("Have a referral code?"));
    claim->setAccessibleName(QStringLiteral("Have a referral code?"));
    // Only a hint for input methods: lower-case text can still be typed, and it is sent as typed.
    claim->setInputMethodHints(Qt::ImhUppercaseOnly);
    column->addWidget(claim);
    const Value &rewarded = info.value(QStringLiteral("rewardedReferrals"));
    column->addWidget(dialogText((rewarded.isNull() ? QStringLiteral("0") : rewarded.describe()) +
                                     QStringLiteral(" rewards earned"),
                                 dialog, "rewardsEarned"));
    const Value &history = info.value(QStringLiteral("history"));
    // The heading is left out with the rows when the history is missing, is no list or is empty.
    if (history.isList() && !history.toList().empty()) {
        auto *historyHeading =
            dialogText(QStringLiteral("REFERRAL HISTORY"), dialog, "referralHistory");
        historyHeading->setStyleSheet(captionStyle);
        column->addWidget(historyHeading);
        for (const Value &entry : history.toList()) {
            auto *row = new QHBoxLayout();
            auto *texts = new QVBoxLayout();
            const Value &name = entry[QStringLiteral("name")];
            const Value &state = entry[QStringLiteral("status")];
            texts->addWidget(dialogText(
                name.isNull() ? QStringLiteral("Referred user") : name.describe(), dialog));
            auto *subtitle =
                dialogText(state.isNull() ? QStringLiteral("Pending") : state.describe(), dialog);
            subtitle->setStyleSheet(
                AppTheme::light().expand(QStringLiteral("color: {onSurface/62};")));
            texts->addWidget(subtitle);
            row->addLayout(texts, 1);
            auto *mark = new PlainTextLabel(dialog);
            // The icon depends on the reward date alone and not on the status text beside it: no
            // date shows the timer, any date the check mark.
            mark->setPixmap(entry[QStringLiteral("rewardedAt")].isNull()
                                ? shellPixmap(QStringLiteral("timer"), AppTheme::light().warning)
                                : shellPixmap(QStringLiteral("check"), AppTheme::light().success));
            row->addWidget(mark);
            column->addLayout(row);
        }
    }
    auto *buttons = new QDialogButtonBox(dialog);
    dialogButton(buttons, QStringLiteral("Close"), QDialogButtonBox::RejectRole, "referralClose");
    // An action button neither accepts nor rejects, so the dialog stays open while the code is
    // claimed and a refused code can be corrected.
    auto *apply = dialogButton(buttons, QStringLiteral("Apply code"), QDialogButtonBox::ActionRole,
                               "referralApply");
    apply->setIcon(shellIcon(QStringLiteral("check")));
    setDialogButtonKind(apply, "primary");
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);

    // The base address without its path, which is the part a friend can open.
    const QString origin = QUrl(_backendClient.baseUrl()).adjusted(QUrl::RemovePath).toString();
    connect(copy, &QToolButton::clicked, this, [this, code] {
        QGuiApplication::clipboard()->setText(code);
        _showNotice(QStringLiteral("Referral code copied."));
    });
    connect(invite, &QPushButton::clicked, this, [this, code, origin] {
        QGuiApplication::clipboard()->setText(
            QStringLiteral("Join me on Velquor. Use my referral code ") + code +
            QStringLiteral(" when you sign up: ") + origin);
        _showNotice(QStringLiteral("Invitation copied."));
    });
    // The plain pointer to the field is enough, since field and button belong to the same dialog.
    // The dialog itself is handed on as a guarded pointer, because the user may close it before
    // the backend replies.
    connect(apply, &QPushButton::clicked, this, [this, dialog, claim, token] {
        const QString typed = claim->text().trimmed();
        if (typed.isEmpty()) {
            _showNotice(QStringLiteral("Enter a referral code to apply it."));
            return;
        }
        _claimReferral(typed, token, dialog);
    });
    rejectOnOutsideClick(dialog);
    DialogResult finished(dialog);
    // The result is ignored, as there is nothing to confirm on closing. No member is used
    // afterwards, so the alive flag need not be checked.
    co_await finished;
    if (dialog) dialog->deleteLater();
}

// The parameters are taken by value because the coroutine outlives the click that started it;
// references would dangle after the first suspension.
QCoro::Task<void> DesktopShell::_claimReferral(QString code, QString token,
                                               QPointer<QDialog> dialog) {
    const std::shared_ptr<bool> alive = _alive;
    std::exception_ptr failure;
    try {
        co_await _backendClient.claimReferral(token, code);
        if (!*alive) co_return;
        // If the user has closed the dialog meanwhile, the claim stands but no notice appears.
        // Rejecting an open one ends the wait in _showReferrals, which then deletes it.
        if (dialog) {
            dialog->reject();
            _showNotice(QStringLiteral("Referral code applied successfully."));
        }
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // A refused code is told in a brief notice and leaves the dialog open for another try.
    if (*alive) _showNotice(_friendlyError(failure));
}
