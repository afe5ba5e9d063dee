/*
 * Plays a transcription server over loopback HTTP, taking one request per connection and treating
 * it as the current mode says. Bytes gather per socket until they make a whole request, which is
 * then recorded and given a slot under the same index. A test that holds a request finishes it
 * later through that index.
 */
#include "transcription_stand_in.h"

#include "http_request_reader.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace servertest {

TranscriptionStandIn::TranscriptionStandIn() {
    // Port 0 lets the system pick a free port; origin() reads the number it chose.
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
        while (auto *socket = server_.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [this, socket] { onData(socket); });
        }
    });
}

QString TranscriptionStandIn::origin() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort());
}

QByteArray TranscriptionStandIn::reply(const QString &withText) {
    const auto body = QJsonDocument(QJsonObject{{"text", withText}}).toJson(QJsonDocument::Compact);
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

void TranscriptionStandIn::answer(qsizetype index, const QString &withText) {
    // An index out of range, a socket since deleted and a request already answered all give null,
    // and the call does nothing.
    const auto socket = held_.value(index);
    if (!socket) return;
    socket->write(reply(withText));
    socket->disconnectFromHost();
    held_[index] = nullptr;
}

void TranscriptionStandIn::onData(QTcpSocket *socket) {
    auto &buffer = buffers_[socket];
    buffer += socket->readAll();
    const auto request = takeHttpRequest(buffer);
    // An incomplete request stays in the buffer until more data arrives.
    if (!request) return;
    requests.append({request->head, request->body});
    buffers_.remove(socket);
    // Every request gets a slot, whatever the mode, so held_ and requests share their indexes.
    held_.append(nullptr);
    switch (mode) {
        case Mode::Answer:
            socket->write(reply(text));
            socket->disconnectFromHost();
            break;
        case Mode::Empty:
            socket->write(reply(QString()));
            socket->disconnectFromHost();
            break;
        case Mode::Hold:
            held_.last() = socket;
            break;
        case Mode::Stall:
            break;
        case Mode::Fail:
            socket->write(
                "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\n"
                "Content-Length: 21\r\nConnection: close\r\n\r\n{\"error\":\"no model\"}\n");
            socket->disconnectFromHost();
            break;
        case Mode::Drop:
            socket->abort();
            break;
        case Mode::Redirect:
            socket->write("HTTP/1.1 307 Temporary Redirect\r\nLocation: " + redirectTo +
                          "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            break;
    }
}

}  // namespace servertest
