/*
 * Lets a coroutine ask the user for files while the event loop keeps running. Both pick functions
 * go through _open, which shows a QFileDialog, suspends on a DialogResult until the dialog
 * finishes or is destroyed, and turns the chosen addresses into File values. Cancelling and losing
 * the dialog both end in an empty list.
 */
#include "file_picker.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMetaObject>

#include <memory>

void DialogResult::await_suspend(std::coroutine_handle<> awaiting) {
    // Shared by both connections so the coroutine resumes once. It also outlives this object:
    // _open deletes the dialog after resuming, and the late destroyed signal then returns at the
    // flag before touching this.
    auto resumed = std::make_shared<bool>(false);
    auto finish = [this, awaiting, resumed](int result) {
        if (*resumed) return;
        *resumed = true;
        _result = result;
        // Resumed from the event loop, not from inside the dialog's signal:
        // the coroutine may delete the dialog.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [awaiting] { awaiting.resume(); }, Qt::QueuedConnection);
    };
    QObject::connect(_dialog, &QDialog::finished, _dialog, finish);
    QObject::connect(_dialog, &QObject::destroyed, QCoreApplication::instance(),
                     [finish] { finish(QDialog::Rejected); });
    _dialog->open();
}

QString DialogFilePicker::nameFilter(const QStringList &extensions) {
    QStringList patterns;
    for (const QString &extension : extensions) patterns << QStringLiteral("*.") + extension;
    return QStringLiteral("Word documents (%1)").arg(patterns.join(QLatin1Char(' ')));
}

// The size stays unset for a remote address or a local file that no longer exists, so unset
// differs from a size of 0.
QList<FilePicker::File> DialogFilePicker::describe(const QList<QUrl> &locations) {
    QList<File> files;
    for (const QUrl &location : locations) {
        File file;
        file.location = location;
        if (location.isLocalFile()) {
            const QFileInfo info(location.toLocalFile());
            file.name = info.fileName();
            if (info.exists()) file.size = info.size();
        } else {
            file.name = location.fileName();
        }
        files << file;
    }
    return files;
}

QCoro::Task<std::optional<FilePicker::File>> DialogFilePicker::pickFile(QStringList extensions) {
    const QList<File> files = co_await _open(std::move(extensions), false);
    if (files.isEmpty()) co_return std::nullopt;
    co_return files.first();
}

QCoro::Task<QList<FilePicker::File>> DialogFilePicker::pickFiles(QStringList extensions) {
    co_return co_await _open(std::move(extensions), true);
}

QCoro::Task<QList<FilePicker::File>> DialogFilePicker::_open(QStringList extensions,
                                                             bool multiple) {
    // Guarded because the parent may delete the dialog during the wait.
    QPointer<QFileDialog> dialog = new QFileDialog(_parent);
    dialog->setWindowTitle(multiple ? QStringLiteral("Choose reference documents")
                                    : QStringLiteral("Choose your resume"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog->setNameFilter(nameFilter(extensions));
    dialog->setWindowModality(Qt::WindowModal);
    DialogResult finished(dialog);
    const int result = co_await finished;
    if (!dialog) co_return QList<File>();
    QList<File> files;
    if (result == QDialog::Accepted) files = describe(dialog->selectedUrls());
    // Deleted only after the selected addresses have been read.
    dialog->deleteLater();
    co_return files;
}
