#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <csignal>

#include <chrono>
#include <optional>

namespace testsupport {

// A program the tests run beside them: a tool, a stand-in meeting player, a
// private sound server. Started with posix_spawnp rather than QProcess: Qt
// starts a child with vfork semantics (clone with CLONE_VM), so until the
// child execs it runs on the parent's memory and in the starting thread's
// ThreadSanitizer state, and the interceptors it passes through leave that
// state unable to show the thread's later hand-overs. After one QProcess
// start, every mutex-ordered hand-over of the main thread to a worker was
// reported as a data race. ThreadSanitizer intercepts posix_spawn, and
// glibc's child calls nothing it intercepts.
class ChildProcess {
public:
    enum class Output {
        Inherit,  // the test's own output
        Capture,  // standard output and error together, for output()
        Discard,
    };

    // environment: "NAME=value" entries for the child; none keeps the test's own.
    ChildProcess(const QString &program, const QStringList &arguments,
                 Output output = Output::Discard,
                 const std::optional<QStringList> &environment = std::nullopt);
    // Kills the program when it still runs and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Empty once the program was started, else why not.
    const QString &startError() const { return startError_; }
    bool running();
    // Waits until the program has ended, at most deadline, taking its
    // captured output meanwhile so that a full pipe cannot hold it up.
    bool waitForFinished(std::chrono::milliseconds deadline);
    // The exit code of a program that ended by itself.
    std::optional<int> exitCode() const { return exitCode_; }
    QByteArray output() const { return output_; }

    void terminate() { signal(SIGTERM); }
    void kill() { signal(SIGKILL); }

private:
    void signal(int number);
    void reap(bool block);
    // True when it took some output.
    bool readOutput(std::chrono::milliseconds wait);

    pid_t pid_ = -1;
    bool ended_ = false;
    std::optional<int> exitCode_;
    int outputFd_ = -1;
    QByteArray output_;
    QString startError_;
};

// Runs a tool to its end; an empty text when it succeeded, else what went
// wrong (with its output).
QString runTool(const QString &program, const QStringList &arguments,
                std::chrono::milliseconds deadline = std::chrono::seconds(60));

}  // namespace testsupport
