#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

namespace servertest {

// An OpenAI-compatible transcription endpoint on loopback that answers,
// holds, stalls, fails or drops each request as the test says, and records
// what it was sent.
class TranscriptionStandIn {
public:
    enum class Mode {
        Answer,    // 200 with {"text": text}
        Hold,      // keeps the request until answer(i)
        Stall,     // never answers
        Fail,      // 500
        Drop,      // closes the connection without a reply
        Empty,     // 200 with an empty text
        Redirect,  // 307 to redirectTo
    };
    struct Request {
        QByteArray head;  // request line and headers
        QByteArray body;
    };

    Mode mode = Mode::Answer;
    QString text = QStringLiteral("can you walk me through a project");
    QByteArray redirectTo;
    QList<Request> requests;

    TranscriptionStandIn();
    QString origin() const;
    QString baseUrl() const { return origin() + QStringLiteral("/v1"); }
    // Answers the i-th request, which is held, with this text.
    void answer(qsizetype index, const QString &withText);

private:
    void onData(QTcpSocket *socket);
    static QByteArray reply(const QString &withText);

    QTcpServer server_;
    QHash<QTcpSocket *, QByteArray> buffers_;
    QList<QPointer<QTcpSocket>> held_;  // by request index; null when not held
};

}  // namespace servertest
