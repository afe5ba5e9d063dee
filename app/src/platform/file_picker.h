#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <coroutine>
#include <optional>

class QWidget;

// Opens a dialog window-modal and resumes the awaiting coroutine with its
// result, in a later turn of the event loop, without a nested exec(). A
// dialog that is destroyed before it finishes counts as rejected, so the
// awaiting coroutine never waits forever.
class DialogResult {
public:
    explicit DialogResult(QDialog *dialog) : _dialog(dialog) {}

    bool await_ready() const noexcept { return !_dialog; }
    void await_suspend(std::coroutine_handle<> awaiting);
    int await_resume() const noexcept { return _result; }

private:
    QPointer<QDialog> _dialog;
    int _result = QDialog::Rejected;
};

// The system's open dialogs, as the screens need them. A chosen file keeps
// where it lives (a "file" address for a local file, anything else for a
// file the dialog could only name remotely) and its size when known.
class FilePicker {
public:
    struct File {
        QString name;
        QUrl location;
        std::optional<qint64> size;
    };

    virtual ~FilePicker() = default;

    // None when the user cancelled. `extensions` without the dot.
    virtual QCoro::Task<std::optional<File>> pickFile(QStringList extensions) = 0;
    // Empty when the user cancelled.
    virtual QCoro::Task<QList<File>> pickFiles(QStringList extensions) = 0;
};

// QFileDialog shown window-modal and awaited, so the event loop keeps running
// (no nested exec()) while the user chooses.
class DialogFilePicker : public FilePicker {
public:
    explicit DialogFilePicker(QWidget *parent = nullptr) : _parent(parent) {}

    QCoro::Task<std::optional<File>> pickFile(QStringList extensions) override;
    QCoro::Task<QList<File>> pickFiles(QStringList extensions) override;

    // The dialog's name filter for these extensions, e.g. "Word documents (*.doc *.docx)".
    static QString nameFilter(const QStringList &extensions);
    // Name and size of each chosen address; the size only for local files.
    static QList<File> describe(const QList<QUrl> &locations);

private:
    QCoro::Task<QList<File>> _open(QStringList extensions, bool multiple);

    QPointer<QWidget> _parent;
};
