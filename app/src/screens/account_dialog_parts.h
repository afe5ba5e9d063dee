#pragma once

#include <QDialogButtonBox>
#include <QString>

class QDialog;
class QLabel;
class QPushButton;
class QWidget;

// The pieces the account dialogs share: a titled dialog in the shell's look
// (setUpTitledDialog) whose layout is a QVBoxLayout, wrapping plain-text
// paragraphs and named buttons whose accessible name is their text.

// A new dialog over `parent`, set up as above, its explanation below the title.
QDialog *newAccountDialog(QWidget *parent, const QString &title, const char *name,
                          const QString &explanation);
QLabel *accountDialogText(const QString &text, QWidget *parent, const char *name = nullptr);
// The row of actions at the bottom of an account dialog: `dismiss` rejects
// it, `primary` is the filled button (what it does is the caller's).
struct AccountDialogActions {
    QDialogButtonBox *box;
    QPushButton *primary;
};
AccountDialogActions addAccountDialogActions(QDialog *dialog, const QString &dismiss,
                                             const char *dismissName, const QString &primary,
                                             QDialogButtonBox::ButtonRole primaryRole,
                                             const char *primaryName);
