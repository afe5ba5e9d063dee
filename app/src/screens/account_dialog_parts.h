#pragma once

#include <QDialogButtonBox>
#include <QString>

class QDialog;
class QLabel;
class QPushButton;
class QToolButton;
class QWidget;

// The pieces the account dialogs share: a titled dialog in the shell's look
// whose layout is a QVBoxLayout, wrapping plain-text paragraphs and named
// buttons whose accessible name is their text.

// `dialog` gets the object name, the title (also its accessible name and the
// bold first line), the shell's dialog style and a column to fill.
void setUpAccountDialog(QDialog *dialog, const QString &title, const char *name);
// A new dialog over `parent`, set up as above, its explanation below the title.
QDialog *newAccountDialog(QWidget *parent, const QString &title, const char *name,
                          const QString &explanation);
QLabel *accountDialogText(const QString &text, QWidget *parent, const char *name = nullptr);
// A flat icon button whose tooltip and accessible name are `name`.
QToolButton *accountIconButton(const QString &icon, const QString &name, const char *objectName,
                               QWidget *parent);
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
