#pragma once

#include "app_context.h"
#include "binary_messenger.h"

#include <QLibrary>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

namespace toolkit {

// The UI toolkit engine the host embeds: it owns the channel link and the root
// view, loads the App shared library and calls its one entry point.
class Engine : public QObject {
    Q_OBJECT

public:
    explicit Engine(QObject *parent = nullptr);
    ~Engine() override;

    // The host's end of the channels.
    BinaryMessenger *messenger() const { return hostMessenger_.get(); }
    // The root view; the host re-parents it into whichever window shows the app.
    QWidget *rootView() const { return rootView_; }

    // Loads the library at path (or, for a bare name, from the program's
    // library folder) and runs its entry point. False with errorString() set
    // when the library, its entry point or its start-up fails.
    bool run(const QString &libraryPath);
    QString errorString() const { return error_; }

    // The App library beside the program: <bin>/../lib/velquor/libApp.so.
    static QString defaultLibraryPath();

private:
    std::unique_ptr<BinaryMessenger> hostMessenger_;
    std::unique_ptr<BinaryMessenger> appMessenger_;
    QPointer<QWidget> rootView_;
    QLibrary library_;
    AppContext context_;
    QString error_;
};

}  // namespace toolkit
