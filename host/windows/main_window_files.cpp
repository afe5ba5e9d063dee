// The file channel of the main window: choosing a resume and saving the
// privacy export.
#include "host/windows/main_window.h"

#include "protocol/file_channel_protocol.h"

#include "toolkit/method_channel.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

namespace host {

namespace {

// Where a person keeps documents, not wherever the program was started from.
QString startFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The documents folder may be unset or not exist; the home folder is used then.
    return QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

}  // namespace

using toolkit::MethodResult;
using toolkit::Value;
namespace wire = protocol::file_channel;

void MainWindow::openFileChannel(toolkit::BinaryMessenger *messenger) {
    QPointer<MainWindow> window(this);
    toolkit::MethodChannel channel(messenger, wire::name(wire::kChannel));
    channel.setMethodCallHandler(
        [window](const QString &method, const Value &arguments, MethodResult result) {
            if (!window) {
                result.success();
                return;
            }
            window->handleFileCall(method, arguments, std::move(result));
        });
}

void MainWindow::handleFileCall(const QString &method, const Value &arguments,
                                MethodResult result) {
    if (method == QLatin1String(wire::method::kPickResume)) {
        pickResume(std::move(result));
    } else if (method == QLatin1String(wire::method::kSaveTextFile)) {
        saveTextFile(arguments, std::move(result));
    } else {
        result.notImplemented();
    }
}

// Answers with the chosen path, or with null when the user cancels or the window or panel is gone
// before the dialog opens. The method itself returns at once; the answer comes from the finished
// handler.
void MainWindow::pickResume(MethodResult result) {
    auto *panel = new QFileDialog(this, QStringLiteral("Choose your resume"));
    panel->setObjectName(QStringLiteral("resumePanel"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setDirectory(startFolder());
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setNameFilter(QStringLiteral("Word documents (*.doc *.docx)"));
    // Qt's own dialog, so the same panel (and its message) shows on every
    // desktop, also where no portal or desktop dialog service runs.
    panel->setOption(QFileDialog::DontUseNativeDialog);
    // The layout belongs to Qt's own dialog, so the option above must be set before it is asked
    // for. If it is not a grid, the message is left out and the picker still works. The label goes
    // in a new row below the others, across all columns.
    if (auto *grid = qobject_cast<QGridLayout *>(panel->layout())) {
        auto *message =
            new QLabel(QStringLiteral("Select a Word document (.doc or .docx)."), panel);
        message->setObjectName(QStringLiteral("resumePanelMessage"));
        grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
    }
    // Rejecting a picker that is already open runs its finished handler, which answers the earlier
    // call with null. This comes before the assignment so that the old panel is the one rejected.
    if (resumePanel) resumePanel->reject();
    resumePanel = panel;
    // During a session the main window is hidden, and bringing it forward would show it beside the
    // overlay.
    if (!isOverlaySessionActive) bringToFront();

    QPointer<MainWindow> window(this);
    QPointer<QFileDialog> guarded(panel);
    // Shown on the next turn of the event loop, once this window is in front.
    QTimer::singleShot(0, this, [window, guarded, result] {
        if (!window || !guarded) {
            result.success();
            return;
        }
        if (!isOverlaySessionActive) window->bringToFront();
        QObject::connect(guarded, &QDialog::finished, window, [window, guarded, result](int code) {
            // Cleared only if it still refers to this panel, so a late finish cannot wipe out a
            // newer one.
            if (window && window->resumePanel == guarded) window->resumePanel = nullptr;
            const QStringList files = guarded ? guarded->selectedFiles() : QStringList();
            if (code == QDialog::Accepted && !files.isEmpty()) {
                result.success(files.first());
            } else {
                result.success();
            }
        });
        guarded->open();
    });
}

void MainWindow::saveTextFile(const Value &arguments, MethodResult result) {
    const std::optional<wire::SaveTextFileArguments> save =
        wire::SaveTextFileArguments::decode(arguments);
    if (!save) {
        result.error(wire::name(wire::error::kInvalidExport),
                     QStringLiteral("Export content was unavailable."));
        return;
    }
    const QString content = save->content;
    // Only a name is suggested; a path in it would point the panel elsewhere.
    QString suggested = QFileInfo(save->fileName).fileName();
    if (suggested.isEmpty()) {
        suggested = QString::fromLatin1(kDefaultExportName);
    }

    // The interview's review is saved as Markdown, everything else is the
    // privacy export.
    const bool markdown = suggested.endsWith(QLatin1String(".md"), Qt::CaseInsensitive);
    auto *panel = new QFileDialog(this, markdown ? QStringLiteral("Save the interview")
                                                 : QStringLiteral("Export Velquor data"));
    panel->setObjectName(QStringLiteral("exportPanel"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setNameFilter(markdown ? QStringLiteral("Markdown (*.md)")
                                  : QStringLiteral("JSON (*.json)"));
    panel->setDefaultSuffix(markdown ? QStringLiteral("md") : QStringLiteral("json"));
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setDirectory(startFolder());
    panel->selectFile(suggested);
    // Attached to this window, like a sheet.
    panel->setWindowModality(Qt::WindowModal);
    exportPanel = panel;
    if (!isOverlaySessionActive) bringToFront();

    QPointer<MainWindow> window(this);
    QPointer<QFileDialog> guarded(panel);
    QObject::connect(panel, &QDialog::finished, this, [guarded, content, result](int code) {
        const QStringList files = guarded ? guarded->selectedFiles() : QStringList();
        if (code != QDialog::Accepted || files.isEmpty()) {
            result.success();
            return;
        }
        const QString path = files.first();
        if (const auto failure = writeTextFile(path, content)) {
            result.error(wire::name(wire::error::kExportWriteFailed), *failure);
        } else {
            result.success(path);
        }
    });
    panel->open();
}

std::optional<QString> MainWindow::writeTextFile(const QString &path, const QString &content) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    // The export holds resume text and transcripts: owner-only before a byte
    // is written, whatever the umask or a replaced file's mode. The rename on
    // commit keeps the temporary file's mode.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const QString failure = file.errorString();
        file.cancelWriting();
        return failure;
    }
    const QByteArray bytes = content.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        const QString failure = file.errorString();
        file.cancelWriting();
        return failure;
    }
    if (!file.commit()) return file.errorString();
    return std::nullopt;
}

}  // namespace host
