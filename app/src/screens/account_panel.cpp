/*
 * Builds the sliding account panel and its scrim over a host screen, and runs the actions behind
 * its entries. A click on an entry closes the panel first, then goes by key through
 * _handleAccountAction to a coroutine, a legal document or the sign-out signal. The coroutines
 * wait for dialogs and services through _scope.guard; where they catch failures,
 * toolkit::OwnerGone passes through and the rest become text for the screen. _open is shared by
 * placement, the slide and the slide's end handler. Dialogs are children of the screen, not of the
 * panel, so they stay visible once the panel has hidden itself.
 */
#include "account_panel.h"

#include "protocol/file_channel_protocol.h"

#include "account_dialog_parts.h"
#include "desktop_shell_widgets.h"
#include "interview_session_model.h"
#include "referrals_dialog.h"
#include "shell_icons.h"

#include "src/auth/auth_controller.h"
#include "src/legal/legal_document_dialog.h"
#include "src/platform/file_picker.h"
#include "src/services/app_error.h"
#include "src/services/backend_client.h"
#include "src/services/desktop_audio_capture_service.h"
#include "src/services/desktop_interview_service.h"
#include "src/services/json.h"
#include "src/theme/app_theme.h"
#include "src/theme/plain_text_label.h"
#include "src/update/desktop_update.h"
#include "toolkit/clock.h"
#include "toolkit/method_channel.h"

#include <QDate>
#include <QDateTime>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <functional>

using toolkit::Value;
using toolkit::ValueMap;

namespace {

// The names in braces are placeholders that the constructor has AppTheme expand. The focus rules
// take off as much padding as their 2px border adds (9px 12px becomes 7px 10px, 4px becomes 2px),
// so a button keeps its size when it gains focus. The badge's 21px radius is half its fixed size
// of 42, which makes it a circle.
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
QPushButton:focus { border: 2px solid {focusRing}; padding: 7px 10px; }
QToolButton:focus { border: 2px solid {focusRing}; padding: 2px; }
)";

// Flutter's drawer scrim: black at 54 %.
constexpr int kScrimAlpha = 138;

// Dims the setup screen while the account panel is open and closes the panel
// when pressed, like the barrier of a modal drawer. The panel above it is
// painted fully opaque: the theme's nearly opaque navy let the setup screen's
// texts read through it, the dimmed ones included.
class AccountScrim : public QWidget {
public:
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
        // An accepted press does not travel on to the parent screen, so closing the panel has no
        // second effect there.
        event->accept();
        if (_onPress) _onPress();
    }

private:
    std::function<void()> _onPress;
};

// JSON text indented by two spaces, members in the order the service sent them.
QString indentedJson(const Value &value, int depth = 0) {
    // Members sit one level deeper than the brackets around them: at depth 0 they get 2 spaces and
    // the closing bracket none, at depth 1 they get 4 and the bracket 2. The opening bracket is
    // never indented here, because it follows a key or an indent the caller already wrote.
    const QString inner(2 * (depth + 1), QLatin1Char(' '));
    const QString outer(2 * depth, QLatin1Char(' '));
    if (value.isMap()) {
        const auto &map = value.toMap();
        if (map.isEmpty()) return QStringLiteral("{}");
        QStringList members;
        for (const auto &[key, member] : map)
            members << inner + QString::fromUtf8(Json::encode(Value(key))) + QStringLiteral(": ") +
                           indentedJson(member, depth + 1);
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
    // Neither map nor list, so the value fits on one line and ends the recursion.
    return QString::fromUtf8(Json::encode(value));
}

}  // namespace

AccountPanel::AccountPanel(const Services &services, QWidget *screen)
    : QFrame(screen), _services(services), _screen(screen) {
    // A child of the screen rather than of the panel, so that it can cover the whole screen while
    // the panel lies above it.
    _scrim = new AccountScrim([this] { setOpen(false); }, screen);
    setObjectName(QStringLiteral("accountPanel"));
    setStyleSheet(AppTheme::light().expand(QString::fromLatin1(kPanelStyle)) +
                  AppTheme::light().scrollBarStyleSheet());
    // The entries scroll in a window too short for all of them, rather than
    // being squeezed until their labels are cut.
    QScrollArea *scroll = verticalScrollArea(QStringLiteral("accountPanelScroll"), this);
    auto *sidebarLayout = new QVBoxLayout(this);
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
    // The panel itself stays unnamed: named "Your account" too, a screen
    // reader announced it and then this title, the same words twice.
    who->addWidget(title);
    // Read once, while the panel is built: the label does not follow later changes of the session.
    // A missing session and an empty address both show the fallback text.
    const auto &session = _services.auth.session();
    const QString email = session && !session->user.email.isEmpty() ? session->user.email
                                                                    : QStringLiteral("Signed in");
    auto *emailLabel = new ElidedLabel(email, panel);
    emailLabel->setObjectName(QStringLiteral("accountEmail"));
    who->addWidget(emailLabel);
    header->addLayout(who, 1);
    auto *close = namedIconButton(QStringLiteral("close"), QStringLiteral("Close account panel"),
                                  "closeAccountPanel", panel);
    connect(close, &QToolButton::clicked, this, [this] { setOpen(false); });
    header->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(header);
    column->addSpacing(14);

    // This lambda and the next append to the column, so the order of the calls below is the order
    // on screen.
    const auto divider = [&] {
        auto *line = new QFrame(panel);
        line->setObjectName(QStringLiteral("accountDivider"));
        line->setFixedHeight(1);
        column->addSpacing(6);
        column->addWidget(line);
        column->addSpacing(6);
    };
    const AppTheme theme = AppTheme::light();
    // The key does double duty: "export" names the button account_export and is also what
    // _handleAccountAction compares. A new entry therefore needs a branch there, or its click only
    // closes the panel. Without a colour the icon takes the normal text colour and the label keeps
    // the panel's style.
    const auto entry = [&](const QString &iconName, const QString &text, const QString &key,
                           std::optional<QColor> colour) {
        // "&&": a lone "&" would mark a keyboard mnemonic and vanish from the label.
        auto *button = new QPushButton(QString(text).replace(u'&', QStringLiteral("&&")), panel);
        button->setIcon(shellIcon(iconName, colour.value_or(theme.onSurface)));
        button->setIconSize(QSize(18, 18));
        button->setObjectName(QStringLiteral("account_") + key);
        button->setAccessibleName(text);
        button->setCursor(Qt::PointingHandCursor);
        if (colour) button->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::css(*colour)));
        // The key is captured by value because the caller's string is gone by the time of a click.
        // Closing comes first, which hides the scrim at once, so a dialog the action opens does
        // not appear over a dimmed screen.
        connect(button, &QPushButton::clicked, this, [this, key] {
            setOpen(false);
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
    // Takes up spare height, so the entries after it sit at the bottom of a tall window; in a
    // short one it shrinks to nothing.
    column->addStretch(1);
    divider();
    entry(QStringLiteral("clear"), QStringLiteral("Clear interview data"), QStringLiteral("clear"),
          std::nullopt);
    entry(QStringLiteral("trash"), QStringLiteral("Delete account"), QStringLiteral("delete"),
          theme.danger);
    entry(QStringLiteral("logout"), QStringLiteral("Log out"), QStringLiteral("logout"),
          theme.dangerSoft);

    // Done last, since QScrollArea wants the content to have its layout before it is handed over.
    scroll->setWidget(panel);
    hide();
    // Follows the screen's size: full height at its trailing edge.
    screen->installEventFilter(this);
}

AccountPanel::~AccountPanel() = default;

bool AccountPanel::eventFilter(QObject *watched, QEvent *event) {
    // The event is only observed: the base class's result is returned, so the screen still handles
    // its own resize.
    if (watched == _screen && event->type() == QEvent::Resize) _place();
    return QFrame::eventFilter(watched, event);
}

// Puts scrim and panel where they belong without animation. On a screen 1000 wide the open panel
// starts at 1000 - 336 = 664 and the closed one at 1000, just past the edge. A screen 300 wide
// limits the panel to 300, and open it starts at 0.
void AccountPanel::_place() {
    _scrim->setGeometry(_screen->rect());
    const int width = std::min(kPanelWidth, _screen->width());
    const int x = _open ? _screen->width() - width : _screen->width();
    setGeometry(x, 0, width, _screen->height());
}

void AccountPanel::setOpen(bool open) {
    _open = open;
    const int screenWidth = _screen->width();
    const int width = std::min(kPanelWidth, screenWidth);
    const QRect shown(screenWidth - width, 0, width, _screen->height());
    const QRect hidden(screenWidth, 0, width, _screen->height());
    auto *slide = new QPropertyAnimation(this, "geometry", this);
    slide->setDuration(220);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    // A visible panel starts from where it is now, so a slide reversed halfway turns back without
    // a jump. A hidden one starts from the opposite end of its path.
    slide->setStartValue(isVisible() ? geometry() : (open ? hidden : shown));
    slide->setEndValue(open ? shown : hidden);
    if (open) {
        _scrim->setGeometry(_screen->rect());
        _scrim->show();
        // The order of the two raise calls matters: the scrim goes above the screen's other
        // children, then the panel above the scrim. The other way round the scrim would dim the
        // panel and catch its clicks.
        _scrim->raise();
        // Moved to the start of the slide before it is shown, so it does not flash up at its
        // previous place.
        setGeometry(slide->startValue().toRect());
        show();
        raise();
    } else {
        _scrim->hide();
        // The panel hides only after sliding out, since a widget that is merely off screen could
        // still take keyboard focus. _open is checked again because the panel may have been
        // reopened during the 220 ms; hiding it then would make an open panel vanish.
        connect(slide, &QPropertyAnimation::finished, this, [this] {
            if (!_open) hide();
        });
    }
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

// The tasks are not awaited: each runs up to its first suspension and continues later from the
// event loop, so this returns before the action is finished. Logging out is only announced, as the
// screen has its own work to end first.
void AccountPanel::_handleAccountAction(const QString &key) {
    if (key == QLatin1String("referrals")) {
        _showReferrals();
    } else if (key == QLatin1String("updates")) {
        _checkForUpdates();
    } else if (key == QLatin1String("export")) {
        _exportData();
    } else if (key == QLatin1String("terms") || key == QLatin1String("privacy")) {
        _showLegalDocument(key, _screen);
    } else if (key == QLatin1String("clear")) {
        _clearInterviewData();
    } else if (key == QLatin1String("delete")) {
        _deleteAccount();
    } else if (key == QLatin1String("logout")) {
        Q_EMIT signOutRequested();
    }
}

// An empty string stands for "no session"; _showReferrals tests for it.
QString AccountPanel::_accessToken() const {
    const auto &session = _services.auth.session();
    return session ? session->accessToken : QString();
}

void AccountPanel::_reportFailure(const std::exception_ptr &failure) {
    Q_EMIT errorReported(InterviewSessionModel::_friendlyError(failure));
}

QCoro::Task<void> AccountPanel::_buyMinutes() {
    Q_EMIT errorCleared();
    Q_EMIT statusReported(QStringLiteral("Opening secure checkout…"));
    try {
        const ValueMap checkout =
            co_await _scope.guard(_services.backend.createCheckoutSession(_accessToken()));
        const QString url = checkout.value(QStringLiteral("checkoutUrl")).toString();
        // Only the service's own pages are opened, so a tampered reply cannot
        // send the user elsewhere.
        const QString origin =
            QUrl(_services.backend.baseUrl()).adjusted(QUrl::RemovePath).toString();
        // The slash is part of the check. Without it, a host whose name merely begins with the
        // service's own would match the prefix too. The exception lands in the catch-all below and
        // is reported like a failed request.
        if (!url.startsWith(origin + QLatin1Char('/')))
            throw AppError::service(QStringLiteral("Invalid checkout URL"));
        co_await _scope.guard(_services.host.openExternalUrl(url));
        Q_EMIT statusReported(
            QStringLiteral("Complete payment in your browser, then refresh wallet"));
    } catch (const toolkit::OwnerGone &) {
        // Has to stand before the catch-all, as handlers are tried in order. The catch-all reports
        // through this panel, which must not be touched once the panel is gone. The other
        // coroutines here keep the same order.
        throw;
    } catch (...) {
        _reportFailure(std::current_exception());
    }
}

void AccountPanel::_showLegalDocument(const QString &type, QWidget *parent) {
    static const QMap<QString, LegalDocumentType> types{
        {QStringLiteral("terms"), LegalDocumentType::terms},
        {QStringLiteral("privacy"), LegalDocumentType::privacy},
        {QStringLiteral("ai"), LegalDocumentType::ai},
        {QStringLiteral("voice"), LegalDocumentType::voice},
        {QStringLiteral("purchases"), LegalDocumentType::purchases},
        {QStringLiteral("refunds"), LegalDocumentType::refunds},
    };
    // Needed before the lookup: for a missing key QMap::value returns a default-constructed type,
    // and some document would open for an unknown name.
    if (!types.contains(type)) return;
    auto *dialog = LegalDocumentDialog::open(types.value(type), parent);
    dialog->setStyleSheet(dialogStyleSheet());
    rejectOnOutsideClick(dialog);
}

QString AccountPanel::exportFileName(const QDate &day) {
    // ISODate pads month and day with zeros, so exports sorted by name are also in order of day.
    return QStringLiteral("velquor-export-") + day.toString(Qt::ISODate) + QStringLiteral(".json");
}

QCoro::Task<void> AccountPanel::_exportData() {
    Q_EMIT statusReported(QStringLiteral("Preparing privacy export…"));
    try {
        const ValueMap exported =
            co_await _scope.guard(_services.backend.exportPrivacyData(_accessToken()));
        const QString content = indentedJson(Value(exported));
        // The time comes from the injected clock and is turned into a date in the local time zone,
        // so near midnight it can differ from the UTC day.
        const QDate today = QDateTime::fromMSecsSinceEpoch(_services.clock.nowMs()).date();
        namespace file_channel = protocol::file_channel;
        const toolkit::MethodChannel files(_services.files, protocol::name(file_channel::kChannel));
        const Value arguments =
            file_channel::SaveTextFileArguments{exportFileName(today), content}.encode();
        const Value saved = co_await _scope.guard(
            files.invokeMethod(protocol::name(file_channel::method::kSaveTextFile), arguments));
        // A null or empty reply counts as a cancelled save: it becomes a status, not an error.
        Q_EMIT statusReported(saved.isNull() || saved.toString().isEmpty()
                                  ? QStringLiteral("Export cancelled")
                                  : QStringLiteral("Privacy export saved successfully"));
    } catch (const toolkit::OwnerGone &) {
        throw;
    } catch (...) {
        _reportFailure(std::current_exception());
    }
}

QCoro::Task<void> AccountPanel::_checkForUpdates() {
    DesktopUpdateController &updates = _services.updates;
    const bool checked = co_await _scope.guard(updates.checkNow());
    if (!checked) {
        Q_EMIT errorReported(updates.errorMessage().value_or(
            QStringLiteral("Unable to check for updates right now.")));
        co_return;
    }
    // Read only after checkNow has succeeded, so the answer is that of the check just made.
    switch (updates.requirement()) {
        case UpdateRequirement::required:
            Q_EMIT statusReported(QStringLiteral("An update is required to continue"));
            break;
        case UpdateRequirement::optional:
            Q_EMIT statusReported(
                QStringLiteral("Version ") +
                (updates.release() ? updates.release()->latestVersion : QString()) +
                QStringLiteral(" is available"));
            break;
        case UpdateRequirement::none:
            Q_EMIT statusReported(QStringLiteral("Velquor is up to date"));
            break;
    }
}

QCoro::Task<void> AccountPanel::_clearInterviewData() {
    // The dialog belongs to the screen and can be destroyed while this coroutine waits. The
    // QPointer turns null in that case, which the check before deleteLater relies on.
    QPointer<QDialog> dialog = newAccountDialog(
        _screen, QStringLiteral("Clear interview data?"), "clearDataDialog",
        QStringLiteral("This removes stored interview sessions and active resume/conversation "
                       "context. Your Google account remains connected."));
    const AccountDialogActions actions = addAccountDialogActions(
        dialog, QStringLiteral("Cancel"), "clearCancel", QStringLiteral("Clear data"),
        QDialogButtonBox::AcceptRole, "clearConfirm");
    // addAccountDialogActions connects only the dismissing button, so accepting is wired here.
    connect(actions.box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    dialog->setFixedWidth(460);
    rejectOnOutsideClick(dialog);
    const int result = co_await _scope.guard(DialogResult(dialog));
    if (dialog) dialog->deleteLater();
    // Cancelling, or closing the dialog in some other way, ends here before a request is sent.
    if (result != QDialog::Accepted) co_return;
    try {
        co_await _scope.guard(_services.backend.deleteInterviewData(_accessToken()));
    } catch (const toolkit::OwnerGone &) {
        throw;
    } catch (...) {
        _reportFailure(std::current_exception());
        // Leaves before the signals below, so listeners hear of cleared data only after the
        // request went through.
        co_return;
    }
    Q_EMIT statusReported(QStringLiteral("Interview data cleared"));
    Q_EMIT interviewDataCleared();
}

QCoro::Task<void> AccountPanel::_deleteAccount() {
    QPointer<QDialog> dialog = newAccountDialog(
        _screen, QStringLiteral("Delete account permanently?"), "deleteAccountDialog",
        QStringLiteral("This removes your account, sign-in identities and personal interview "
                       "data. Type DELETE to confirm."));
    // The cast relies on newAccountDialog giving its dialogs a QVBoxLayout. The field is added
    // before the actions, which places it between the explanation and the buttons.
    auto *column = static_cast<QVBoxLayout *>(dialog->layout());
    auto *confirmation = new QLineEdit(dialog);
    confirmation->setObjectName(QStringLiteral("deleteConfirmation"));
    confirmation->setAccessibleName(QStringLiteral("Type DELETE to confirm"));
    confirmation->setPlaceholderText(QStringLiteral("DELETE"));
    column->addWidget(confirmation);
    const AccountDialogActions actions = addAccountDialogActions(
        dialog, QStringLiteral("Cancel"), "deleteCancel", QStringLiteral("Delete account"),
        QDialogButtonBox::AcceptRole, "deleteConfirm");
    QPushButton *confirm = actions.primary;
    confirm->setEnabled(false);
    connect(confirmation, &QLineEdit::textChanged, confirm, [confirm](const QString &text) {
        // Spaces around the word are forgiven, its case is not: " DELETE " enables the button,
        // "delete" does not.
        confirm->setEnabled(text.trimmed() == QLatin1String("DELETE"));
    });
    connect(actions.box, &QDialogButtonBox::accepted, dialog, [dialog, confirm] {
        // Checks the button's state again, so the dialog cannot be accepted from here without the
        // typed word.
        if (confirm->isEnabled()) dialog->accept();
    });
    dialog->setFixedWidth(480);
    confirmation->setFocus();
    const int result = co_await _scope.guard(DialogResult(dialog));
    if (dialog) dialog->deleteLater();
    if (result != QDialog::Accepted) co_return;

    // Taken before the first wait, so a change of session while the engine stops does not alter
    // which account is deleted.
    const QString token = _accessToken();
    try {
        // Each step runs only if the one before it succeeded. If stopping fails the account is
        // left alone, and if deletion fails the user stays signed in and sees the error.
        co_await _scope.guard(_services.engine.stop(true));
        co_await _scope.guard(_services.backend.deleteAccount(token));
        // The gate replaces (and destroys) this screen once signed out.
        co_await _scope.guard(_services.auth.signOut());
    } catch (const toolkit::OwnerGone &) {
        throw;
    } catch (...) {
        _reportFailure(std::current_exception());
    }
}

QCoro::Task<void> AccountPanel::_showReferrals() {
    const QString token = _accessToken();
    if (token.isEmpty()) {
        Q_EMIT noticeRequested(QStringLiteral("Please sign in to use referrals."));
        co_return;
    }
    ValueMap info;
    try {
        info = co_await _scope.guard(_services.backend.fetchReferralInfo(token));
    } catch (const toolkit::OwnerGone &) {
        throw;
    } catch (...) {
        // Turned into text once and sent two ways, to the error line and as a notice.
        const QString text = InterviewSessionModel::_friendlyError(std::current_exception());
        Q_EMIT errorReported(text);
        Q_EMIT noticeRequested(text);
        co_return;
    }
    QPointer<ReferralsDialog> dialog = new ReferralsDialog(info, _services.backend, token, _screen);
    // Passes the dialog's notices on as the panel's own, so the screen needs to listen only to the
    // panel.
    connect(dialog, &ReferralsDialog::noticeRequested, this, &AccountPanel::noticeRequested);
    rejectOnOutsideClick(dialog);
    co_await _scope.guard(DialogResult(dialog));
    if (dialog) dialog->deleteLater();
}
