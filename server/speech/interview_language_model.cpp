/*
 * Serves two texts linked into the program: the model as the path of a temporary file, the word
 * list as pairs parsed in memory. Each is prepared on first use and kept in a function-local
 * static, so later calls get the same result.
 */
#include "interview_language_model.h"

#include <QDir>
#include <QTemporaryFile>

#include <memory>
#include <mutex>

namespace server {

extern const char *const kInterviewLmData;
extern const char *const kInterviewWordsData;

namespace interview_language_model {

QString arpaPath() {
    static std::once_flag once;
    static std::unique_ptr<QTemporaryFile> file;
    std::call_once(once, [] {
        auto written = std::make_unique<QTemporaryFile>(
            QDir::tempPath() + QStringLiteral("/velquor-interview-XXXXXX.lm"));
        const QByteArray data(kInterviewLmData);
        // A failed open or short write leaves file null, and call_once does not run again, so
        // later calls return an empty path too.
        if (written->open() && written->write(data) == data.size() && written->flush()) {
            written->close();
            file = std::move(written);
        }
    });
    return file ? file->fileName() : QString();
}

const QList<QPair<QString, QString>> &extraWords() {
    static const QList<QPair<QString, QString>> words = [] {
        QList<QPair<QString, QString>> out;
        for (const auto &line : QString::fromUtf8(kInterviewWordsData).split(u'\n')) {
            if (line.isEmpty() || line.startsWith(u'#')) continue;
            const auto space = line.indexOf(u' ');
            // Splits at the first space only: "abc EY B" gives "abc" and "EY B". A line with no
            // space, or starting with one, is dropped.
            if (space > 0) out.append({line.left(space), line.mid(space + 1).trimmed()});
        }
        return out;
    }();
    return words;
}

}  // namespace interview_language_model

}  // namespace server
