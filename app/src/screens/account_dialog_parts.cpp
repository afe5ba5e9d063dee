#include "account_dialog_parts.h"

#include "desktop_shell_widgets.h"
#include "shell_icons.h"

#include "src/theme/plain_text_label.h"

#include <QDialog>
#include <QPushButton>
#include <QToolButton>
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

void setUpAccountDialog(QDialog *dialog, const QString &title, const char *name) {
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
}

QDialog *newAccountDialog(QWidget *parent, const QString &title, const char *name,
                          const QString &explanation) {
    auto *dialog = new QDialog(parent);
    setUpAccountDialog(dialog, title, name);
    dialog->layout()->addWidget(accountDialogText(explanation, dialog));
    return dialog;
}

QLabel *accountDialogText(const QString &text, QWidget *parent, const char *name) {
    auto *label = new PlainTextLabel(text, parent);
    label->setWordWrap(true);
    if (name) label->setObjectName(QString::fromLatin1(name));
    return label;
}

QToolButton *accountIconButton(const QString &icon, const QString &name, const char *objectName,
                               QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setIcon(shellIcon(icon));
    button->setToolTip(name);
    button->setAccessibleName(name);
    return button;
}

AccountDialogActions addAccountDialogActions(QDialog *dialog, const QString &dismiss,
                                             const char *dismissName, const QString &primary,
                                             QDialogButtonBox::ButtonRole primaryRole,
                                             const char *primaryName) {
    auto *box = new QDialogButtonBox(dialog);
    accountDialogButton(box, dismiss, QDialogButtonBox::RejectRole, dismissName);
    QPushButton *button = accountDialogButton(box, primary, primaryRole, primaryName);
    setDialogButtonKind(button, "primary");
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    dialog->layout()->addWidget(box);
    return {box, button};
}
