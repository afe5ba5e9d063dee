#include "referrals_dialog.h"

#include "account_dialog_parts.h"
#include "desktop_shell_widgets.h"
#include "interview_session_model.h"
#include "shell_icons.h"

#include "src/services/backend_client.h"
#include "src/theme/app_theme.h"
#include "src/theme/plain_text_label.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

using toolkit::Value;
using toolkit::ValueMap;

ReferralsDialog::ReferralsDialog(const ValueMap &info, BackendClient &backend, QString accessToken,
                                 QWidget *parent)
    : QDialog(parent), _backend(backend), _accessToken(std::move(accessToken)) {
    _code = info.value(QStringLiteral("code")).isNull()
                ? QString()
                : info.value(QStringLiteral("code")).describe().toUpper();
    QVBoxLayout *column =
        setUpTitledDialog(this, QStringLiteral("Refer & Earn 30 minutes"), "referralDialog");
    setFixedWidth(440 + 48);
    const AppTheme theme = AppTheme::light();
    const QString captionStyle =
        theme.expand(QStringLiteral("color: {link}; font-size: 11px; font-weight: 700;"));
    auto *caption = accountDialogText(QStringLiteral("YOUR REFERRAL CODE"), this);
    caption->setStyleSheet(captionStyle);
    column->addWidget(caption);
    auto *codeRow = new QHBoxLayout();
    auto *codeText = accountDialogText(_code, this, "referralCode");
    codeText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    codeText->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 700;"));
    codeRow->addWidget(codeText, 1);
    auto *copy = namedIconButton(QStringLiteral("copy"), QStringLiteral("Copy referral code"),
                                 "copyReferralCode", this);
    codeRow->addWidget(copy);
    column->addLayout(codeRow);
    column->addWidget(accountDialogText(
        QStringLiteral("Share the code with a friend. You earn 30 minutes when they make their "
                       "first purchase of at least 30 minutes."),
        this));
    auto *invite = new QPushButton(QStringLiteral("Copy invitation"), this);
    invite->setObjectName(QStringLiteral("copyInvitation"));
    setDialogButtonKind(invite, "textButton");
    invite->setIcon(shellIcon(QStringLiteral("share"), theme.link));
    column->addWidget(invite, 0, Qt::AlignLeft);
    auto *line = new QFrame(this);
    line->setFixedHeight(1);
    line->setStyleSheet(theme.expand(QStringLiteral("background: {outline/24};")));
    column->addWidget(line);
    _claimField = new QLineEdit(this);
    _claimField->setObjectName(QStringLiteral("referralClaimField"));
    _claimField->setPlaceholderText(QStringLiteral("Have a referral code?"));
    _claimField->setAccessibleName(QStringLiteral("Have a referral code?"));
    _claimField->setInputMethodHints(Qt::ImhUppercaseOnly);
    column->addWidget(_claimField);
    const Value &rewarded = info.value(QStringLiteral("rewardedReferrals"));
    column->addWidget(
        accountDialogText((rewarded.isNull() ? QStringLiteral("0") : rewarded.describe()) +
                              QStringLiteral(" rewards earned"),
                          this, "rewardsEarned"));
    const Value &history = info.value(QStringLiteral("history"));
    if (history.isList() && !history.toList().empty()) {
        auto *historyHeading =
            accountDialogText(QStringLiteral("REFERRAL HISTORY"), this, "referralHistory");
        historyHeading->setStyleSheet(captionStyle);
        column->addWidget(historyHeading);
        for (const Value &entry : history.toList()) {
            auto *row = new QHBoxLayout();
            auto *texts = new QVBoxLayout();
            const Value &name = entry[QStringLiteral("name")];
            const Value &state = entry[QStringLiteral("status")];
            texts->addWidget(accountDialogText(
                name.isNull() ? QStringLiteral("Referred user") : name.describe(), this));
            auto *subtitle = accountDialogText(
                state.isNull() ? QStringLiteral("Pending") : state.describe(), this);
            subtitle->setStyleSheet(theme.expand(QStringLiteral("color: {onSurface/62};")));
            texts->addWidget(subtitle);
            row->addLayout(texts, 1);
            auto *mark = new PlainTextLabel(this);
            mark->setPixmap(entry[QStringLiteral("rewardedAt")].isNull()
                                ? shellPixmap(QStringLiteral("timer"), theme.warning)
                                : shellPixmap(QStringLiteral("check"), theme.success));
            row->addWidget(mark);
            column->addLayout(row);
        }
    }
    QPushButton *apply = addAccountDialogActions(this, QStringLiteral("Close"), "referralClose",
                                                 QStringLiteral("Apply code"),
                                                 QDialogButtonBox::ActionRole, "referralApply")
                             .primary;
    apply->setIcon(shellIcon(QStringLiteral("check")));

    connect(copy, &QToolButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(_code);
        Q_EMIT noticeRequested(QStringLiteral("Referral code copied."));
    });
    const QString origin = QUrl(_backend.baseUrl()).adjusted(QUrl::RemovePath).toString();
    connect(invite, &QPushButton::clicked, this, [this, origin] {
        QGuiApplication::clipboard()->setText(
            QStringLiteral("Join me on Velquor. Use my referral code ") + _code +
            QStringLiteral(" when you sign up: ") + origin);
        Q_EMIT noticeRequested(QStringLiteral("Invitation copied."));
    });
    connect(apply, &QPushButton::clicked, this, [this] {
        const QString typed = _claimField->text().trimmed();
        if (typed.isEmpty()) {
            Q_EMIT noticeRequested(QStringLiteral("Enter a referral code to apply it."));
            return;
        }
        _claimReferral(typed);
    });
}

QCoro::Task<void> ReferralsDialog::_claimReferral(QString code) {
    try {
        co_await _scope.guard(_backend.claimReferral(_accessToken, code));
    } catch (const toolkit::OwnerGone &) {
        throw;
    } catch (...) {
        Q_EMIT noticeRequested(InterviewSessionModel::_friendlyError(std::current_exception()));
        co_return;
    }
    reject();
    Q_EMIT noticeRequested(QStringLiteral("Referral code applied successfully."));
}
