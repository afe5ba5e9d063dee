/*
 * Starts a program with posix_spawnp, can gather what it prints through one pipe, and watches for
 * its end with non-blocking waitpid calls. State moves one way: once ended_ is set, the pid is
 * neither waited on nor signalled again. waitForFinished alternates between checking for the end
 * and reading the pipe, then empties what is left, so output() is complete for the program itself
 * only after it returned true. runTool builds on this to turn a whole run into one error text.
 */
#include "child_process.h"

#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char **environ;

namespace testsupport {

ChildProcess::ChildProcess(const QString &program, const QStringList &arguments, Output output,
                           const std::optional<QStringList> &environment) {
    std::vector<QByteArray> argumentBytes{QFile::encodeName(program)};
    for (const QString &argument : arguments) argumentBytes.push_back(argument.toLocal8Bit());
    // argv points into argumentBytes, as envp does into environmentBytes, so both vectors must
    // stay alive and unchanged until the spawn call returns.
    std::vector<char *> argv;
    for (QByteArray &argument : argumentBytes) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environmentBytes;
    std::vector<char *> envp;
    if (environment) {
        for (const QString &entry : *environment) environmentBytes.push_back(entry.toLocal8Bit());
        for (QByteArray &entry : environmentBytes) envp.push_back(entry.data());
        envp.push_back(nullptr);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (output == Output::Capture) {
        // The close-on-exec flag keeps the two pipe descriptors themselves out of the child; the
        // dup2 copies on its standard streams do not carry the flag and stay open.
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            startError_ = program + QStringLiteral(": no pipe for its output");
            posix_spawn_file_actions_destroy(&actions);
            return;
        }
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    } else if (output == Output::Discard) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    const int failure = posix_spawnp(&pid_, argv.front(), &actions, nullptr, argv.data(),
                                     environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end, reading could never reach end of file.
    if (pipeFds[1] >= 0) close(pipeFds[1]);
    outputFd_ = pipeFds[0];
    // posix_spawnp returns the error number itself. Setting ended_ keeps the destructor from
    // signalling or waiting for a child that does not exist.
    if (failure != 0) {
        pid_ = -1;
        ended_ = true;
        startError_ = program + QStringLiteral(" did not start (is it installed?): ") +
                      QString::fromLocal8Bit(std::strerror(failure));
    }
}

ChildProcess::~ChildProcess() {
    if (!ended_) {
        kill();
        reap(true);
    }
    if (outputFd_ >= 0) close(outputFd_);
}

void ChildProcess::reap(bool block) {
    if (ended_) return;
    int status = 0;
    const pid_t result = waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (result == pid_) {
        ended_ = true;
        // A program ended by a signal leaves exitCode_ empty.
        if (WIFEXITED(status)) exitCode_ = WEXITSTATUS(status);
    } else if (result < 0 && errno != EINTR) {
        ended_ = true;
    }
}

bool ChildProcess::running() {
    reap(false);
    return !ended_;
}

bool ChildProcess::readOutput(std::chrono::milliseconds wait) {
    if (outputFd_ < 0) return false;
    pollfd descriptor{outputFd_, POLLIN, 0};
    if (poll(&descriptor, 1, int(wait.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t count = read(outputFd_, buffer, sizeof buffer);
    if (count > 0) {
        output_.append(buffer, count);
        return true;
    }
    // Zero bytes mean that every writer has closed the pipe. With outputFd_ at -1, waitForFinished
    // goes over to sleeping between its checks.
    if (count == 0) {
        close(outputFd_);
        outputFd_ = -1;
    }
    return false;
}

bool ChildProcess::waitForFinished(std::chrono::milliseconds deadline) {
    // A child gives no descriptor of its end to wait on here: its output, when
    // taken, is waited for, else the end is looked at in short steps.
    constexpr auto kStep = std::chrono::milliseconds(10);
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (running()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        if (outputFd_ >= 0) {
            readOutput(kStep);
        } else {
            usleep(std::chrono::microseconds(kStep).count());
        }
    }
    // What it wrote last; a descendant that keeps the pipe open is not waited for.
    while (readOutput(std::chrono::milliseconds(0))) {
    }
    return true;
}

void ChildProcess::signal(int number) {
    // running() reaps first, so a program that has already ended gets no signal through a pid the
    // system may have reused.
    if (running()) ::kill(pid_, number);
}

QString runTool(const QString &program, const QStringList &arguments,
                std::chrono::milliseconds deadline) {
    ChildProcess tool(program, arguments, ChildProcess::Output::Capture);
    if (!tool.startError().isEmpty()) return tool.startError();
    // Returning here destroys tool, which kills and reaps the program.
    if (!tool.waitForFinished(deadline)) return program + QStringLiteral(" did not finish in time");
    // An empty exit code also differs from 0, so a tool ended by a signal counts as failed.
    if (tool.exitCode() != 0) {
        return program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(tool.output());
    }
    return {};
}

}  // namespace testsupport
