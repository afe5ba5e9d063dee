// The account panel and the account-level actions.

#include "desktop_shell.h"
#include "desktop_shell_widgets.h"
#include "shell_icons.h"

#include "src/auth/auth_controller.h"
#include "src/services/app_error.h"
#include "src/services/desktop_audio_capture_service.h"
#include "src/services/desktop_interview_service.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

using toolkit::ValueMap;

namespace {

constexpr int kPanelWidth = 336;

const char *kPanelStyle = R"(
QFrame#accountPanel { background: rgba(17, 28, 46, 242); border-left: 1px solid rgba(127, 178, 255, 110); }
QLabel { color: #E6EDF7; background: transparent; }
QLabel#accountBadge { background: #22324F; border-radius: 21px; font-size: 18px; }
QLabel#accountTitle { font-size: 16px; font-weight: 600; }
QLabel#accountEmail { color: #93A4BD; }
QFrame#accountDivider { background: rgba(127, 178, 255, 50); max-height: 1px; border: none; }
QPushButton { color: #E6EDF7; background: transparent; border: none; border-radius: 10px; padding: 9px 12px; text-align: left; }
QPushButton:hover { background: rgba(127, 178, 255, 35); }
QToolButton { color: #E6EDF7; background: transparent; border: none; border-radius: 8px; padding: 4px; font-size: 15px; }
QToolButton:hover { background: rgba(127, 178, 255, 40); }
)";

}  // namespace

QWidget *DesktopShell::_accountSidebar() {
    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("accountPanel"));
    panel->setAccessibleName(QStringLiteral("Your account"));
    panel->setStyleSheet(QString::fromLatin1(kPanelStyle));
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(4);

    auto *header = new QHBoxLayout();
    header->setSpacing(12);
    auto *badge = new QLabel(panel);
    badge->setPixmap(shellPixmap(QStringLiteral("account"), QColor(0xE6, 0xED, 0xF7), 22));
    badge->setObjectName(QStringLiteral("accountBadge"));
    badge->setFixedSize(42, 42);
    badge->setAlignment(Qt::AlignCenter);
    header->addWidget(badge);
    auto *who = new QVBoxLayout();
    who->setSpacing(2);
    auto *title = new QLabel(QStringLiteral("Your account"), panel);
    title->setObjectName(QStringLiteral("accountTitle"));
    who->addWidget(title);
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

    const auto divider = [&] {
        auto *line = new QFrame(panel);
        line->setObjectName(QStringLiteral("accountDivider"));
        line->setFixedHeight(1);
        column->addSpacing(6);
        column->addWidget(line);
        column->addSpacing(6);
    };
    const auto entry = [&](const QString &iconName, const QString &text, const QString &key,
                           const char *colour) {
        auto *button = new QPushButton(text, panel);
        button->setIcon(shellIcon(
            iconName, colour ? QColor(QString::fromLatin1(colour)) : QColor(0xE6, 0xED, 0xF7)));
        button->setIconSize(QSize(18, 18));
        button->setObjectName(QStringLiteral("account_") + key);
        button->setAccessibleName(text);
        button->setCursor(Qt::PointingHandCursor);
        if (colour) button->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
        connect(button, &QPushButton::clicked, this, [this, key] {
            _setAccountPanelOpen(false);
            _handleAccountAction(key);
        });
        column->addWidget(button);
    };
    entry(QStringLiteral("gift"), QStringLiteral("Refer & Earn 30 minutes"),
          QStringLiteral("referrals"), nullptr);
    entry(QStringLiteral("update"), QStringLiteral("Check for updates"), QStringLiteral("updates"),
          nullptr);
    entry(QStringLiteral("export"), QStringLiteral("Export my data"), QStringLiteral("export"),
          nullptr);
    divider();
    entry(QStringLiteral("document"), QStringLiteral("Terms of Service"), QStringLiteral("terms"),
          nullptr);
    entry(QStringLiteral("shield"), QStringLiteral("Privacy Policy"), QStringLiteral("privacy"),
          nullptr);
    column->addStretch(1);
    divider();
    entry(QStringLiteral("clear"), QStringLiteral("Clear interview data"), QStringLiteral("clear"),
          nullptr);
    entry(QStringLiteral("trash"), QStringLiteral("Delete account"), QStringLiteral("delete"),
          "#FFB4AB");
    entry(QStringLiteral("logout"), QStringLiteral("Log out"), QStringLiteral("logout"), "#FFC1B9");

    panel->hide();
    return panel;
}

void DesktopShell::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    _placeAccountPanel();
    _placeOverlayCard();
}

void DesktopShell::_placeAccountPanel() {
    const int width = std::min(kPanelWidth, this->width());
    const int x = _accountPanelOpen ? this->width() - width : this->width();
    _accountPanel->setGeometry(x, 0, width, height());
}

void DesktopShell::_setAccountPanelOpen(bool open) {
    if (open && _running) return;
    _accountPanelOpen = open;
    const int width = std::min(kPanelWidth, this->width());
    const QRect shown(this->width() - width, 0, width, height());
    const QRect hidden(this->width(), 0, width, height());
    auto *slide = new QPropertyAnimation(_accountPanel, "geometry", _accountPanel);
    slide->setDuration(220);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    slide->setStartValue(_accountPanel->isVisible() ? _accountPanel->geometry()
                                                    : (open ? hidden : shown));
    slide->setEndValue(open ? shown : hidden);
    if (open) {
        _accountPanel->setGeometry(slide->startValue().toRect());
        _accountPanel->show();
        _accountPanel->raise();
    } else {
        connect(slide, &QPropertyAnimation::finished, _accountPanel, [this] {
            if (!_accountPanelOpen) _accountPanel->hide();
        });
    }
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void DesktopShell::_handleAccountAction(const QString &key) {
    if (key == QLatin1String("terms") || key == QLatin1String("privacy")) {
        _showLegalDocument(key);
    } else if (key == QLatin1String("logout")) {
        _signOut();
    }
}

QCoro::Task<void> DesktopShell::_signOut() {
    const std::shared_ptr<bool> alive = _alive;
    _cancelWalletTimer();
    _starting = false;
    _running = false;
    _status = QStringLiteral("Signing out...");
    _error.reset();
    _markDirty();
    AuthController &auth = _authController;
    if (!co_await _stopSessionAndHideOverlay()) co_return;
    // Signing out makes the gate replace (and destroy) this screen.
    co_await auth.signOut();
}

QCoro::Task<void> DesktopShell::_buyMinutes() {
    const std::shared_ptr<bool> alive = _alive;
    _error.reset();
    _status = QStringLiteral("Opening secure checkout…");
    _markDirty();
    std::exception_ptr failure;
    try {
        const ValueMap checkout = co_await _backendClient.createCheckoutSession(_accessToken());
        const QString url = checkout.value(QStringLiteral("checkoutUrl")).toString();
        // Only the service's own pages are opened, so a tampered reply cannot
        // send the user elsewhere.
        const QString origin = QUrl(_backendClient.baseUrl()).adjusted(QUrl::RemovePath).toString();
        if (!url.startsWith(origin + QLatin1Char('/')))
            throw AppError::service(QStringLiteral("Invalid checkout URL"));
        if (!*alive) co_return;
        co_await _audioCapture->openExternalUrl(url);
        if (!*alive) co_return;
        _status = QStringLiteral("Complete payment in your browser, then refresh wallet");
        _markDirty();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && *alive) _showFailure(failure);
}

void DesktopShell::_showLegalDocument(const QString &type, QWidget *parentWidget) {
    auto *dialog = new QDialog(parentWidget ? parentWidget : this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("legalDocument_") + type);
    auto *column = new QVBoxLayout(dialog);
    auto *body = new QLabel(type, dialog);
    column->addWidget(body);
    auto *buttons = new QDialogButtonBox(dialog);
    auto *close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    close->setAccessibleName(QStringLiteral("Close"));
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    dialog->open();
}
