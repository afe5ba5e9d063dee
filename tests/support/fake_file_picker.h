#pragma once

#include "src/platform/file_picker.h"

#include <deque>
#include <stdexcept>

namespace testsupport {

// Answers the open dialogs from a script: each pick takes the next scripted
// answer (a cancel when none is left) and records the extensions it was
// limited to.
class FakeFilePicker : public FilePicker {
public:
    struct Answer {
        QList<File> files;
        bool fail = false;
    };

    void choose(QList<File> files) { answers.push_back({std::move(files), false}); }
    void cancel() { answers.push_back({}); }
    void failNext() { answers.push_back({{}, true}); }

    // A local file: its address and, when given, the size the dialog reports.
    static File local(const QString &path, std::optional<qint64> size = std::nullopt) {
        return {QUrl::fromLocalFile(path).fileName(), QUrl::fromLocalFile(path), size};
    }

    QCoro::Task<std::optional<File>> pickFile(QStringList extensions) override {
        const Answer answer = next(extensions, false);
        if (answer.files.isEmpty()) co_return std::nullopt;
        co_return answer.files.first();
    }
    QCoro::Task<QList<File>> pickFiles(QStringList extensions) override {
        const Answer answer = next(extensions, true);
        co_return answer.files;
    }

    std::deque<Answer> answers;
    QList<QStringList> requestedExtensions;
    QList<bool> multiple;

private:
    Answer next(const QStringList &extensions, bool many) {
        requestedExtensions << extensions;
        multiple << many;
        if (answers.empty()) return {};
        Answer answer = answers.front();
        answers.pop_front();
        if (answer.fail) throw std::runtime_error("the dialog could not be shown");
        return answer;
    }
};

}  // namespace testsupport
