#pragma once

#include "toolkit/lifetime_scope.h"
#include "toolkit/value.h"

#include <QCoroTask>
#include <QDialog>
#include <QString>

class BackendClient;
class QLineEdit;

// The referral dialog: the user's own code with its copy actions, a field to
// claim somebody else's code, the rewards earned and the referral history, as
// the service's referral information gives them. Everything it has to say
// goes out as notices (the dialog stays usable when a claim is refused); a
// successful claim closes it.
class ReferralsDialog : public QDialog {
    Q_OBJECT
public:
    // `info` as the service sent it; `accessToken` is the one it was fetched with.
    ReferralsDialog(const toolkit::ValueMap &info, BackendClient &backend, QString accessToken,
                    QWidget *parent);

    // The received "code" in upper case, "" when absent.
    const QString &code() const { return _code; }

Q_SIGNALS:
    void noticeRequested(const QString &text);

private:
    QCoro::Task<void> _claimReferral(QString code);

    BackendClient &_backend;
    const QString _accessToken;
    QString _code;
    QLineEdit *_claimField = nullptr;

    toolkit::LifetimeScope _scope;
};
