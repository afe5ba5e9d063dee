/*
 * Builds the shared parts of the account dialogs from plain Qt widgets. newAccountDialog makes the
 * dialog and its layout, and addAccountDialogActions later appends the button row to that layout,
 * so content a caller adds in between ends up above the buttons. The explanation label and the
 * button box get the dialog as parent, which frees them.
 */
#include "account_dialog_parts.h"

#include "desktop_shell_widgets.h"

#include "src/theme/plain_text_label.h"

#include <QDialog>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QPushButton *accountDialogButton(QDialogButtonBox *buttons, const QString &text,
                                 QDialogButtonBox::ButtonRole role, const char *name) {
    auto *button = buttons->addButton(text, role);
    button->setObjectName(QString::fromLatin1(name));
    button->setAccessibleName(text);
    return button;
}

}  // namespace

QDialog *newAccountDialog(QWidget *parent, const QString &title, const char *name,
                          const QString &explanation) {
    auto *dialog = new QDialog(parent);
    setUpTitledDialog(dialog, title, name)->addWidget(accountDialogText(explanation, dialog));
    return dialog;
}

QLabel *accountDialogText(const QString &text, QWidget *parent, const char *name) {
    auto *label = new PlainTextLabel(text, parent);
    label->setWordWrap(true);
    if (name) label->setObjectName(QString::fromLatin1(name));
    return label;
}

AccountDialogActions addAccountDialogActions(QDialog *dialog, const QString &dismiss,
                                             const char *dismissName, const QString &primary,
                                             QDialogButtonBox::ButtonRole primaryRole,
                                             const char *primaryName) {
    auto *box = new QDialogButtonBox(dialog);
    accountDialogButton(box, dismiss, QDialogButtonBox::RejectRole, dismissName);
    QPushButton *button = accountDialogButton(box, primary, primaryRole, primaryName);
    setDialogButtonKind(button, "primary");
    // Only the dismissing side is wired here. A caller that gives the primary button the
    // AcceptRole still has to connect the box's accepted signal, or pressing it leaves the dialog
    // open.
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    dialog->layout()->addWidget(box);
    return {box, button};
}
