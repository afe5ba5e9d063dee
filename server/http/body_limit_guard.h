#pragma once

#include <QTcpServer>

#include <functional>

namespace server {

// A listening socket that watches each connection's request heads before the
// HTTP server reads them and refuses a request whose declared body exceeds
// its route's limit (413) or whose length is not declared (411), so that an
// oversized body is never buffered. The refused connection is closed after
// the rest of the announced body has been drained (bounded in time), so the
// client reliably receives the refusal.
class BodyLimitGuard : public QTcpServer {
    Q_OBJECT
public:
    using LimitLookup = std::function<qint64(const QByteArray &method, const QByteArray &path)>;

    explicit BodyLimitGuard(LimitLookup limits, QObject *parent = nullptr);

protected:
    void incomingConnection(qintptr handle) override;

private:
    LimitLookup limits_;
};

}  // namespace server
