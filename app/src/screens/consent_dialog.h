#pragma once

#include "toolkit/lifetime_scope.h"

#include <QCoroTask>
#include <QDialog>
#include <QString>

class BackendClient;

// "Before audio capture starts": what the session sends where, links to the
// four legal documents and the agreement box that enables "Agree and
// continue". Clicking outside does not close it. It deletes itself once its
// question is answered (and the answer recorded).
class ConsentDialog : public QDialog {
    Q_OBJECT
public:
    ConsentDialog(BackendClient &backend, QWidget *parent);

    // Shows the dialog window-modal until the user answers; after "Agree and
    // continue" it records the acceptance of the current policies with the
    // backend and answers true; false when the user did not agree. A failed record is thrown
    // to the caller (and consentRecorded is not emitted).
    QCoro::Task<bool> ensureConsent(QString accessToken);

Q_SIGNALS:
    // The backend holds the user's acceptance of the current policies.
    void consentRecorded();

private:
    // Height of the explanation, up to the screen's, once laid out.
    void _fitToContent();

    BackendClient &_backend;

    toolkit::LifetimeScope _scope;
};
