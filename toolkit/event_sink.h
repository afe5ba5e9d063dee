#pragma once

#include "binary_messenger.h"
#include "value.h"

#include <QPointer>
#include <QString>

#include <memory>

namespace toolkit {

// The host's end of one listen of an event channel. Events sent after the
// application cancelled (or listened anew) are dropped. Use on the main thread.
class EventSink {
public:
    EventSink(BinaryMessenger *messenger, QString channel, std::shared_ptr<const bool> active);

    void success(const Value &event) const;
    void error(const QString &code, const Value &message = {}, const Value &details = {}) const;
    void endOfStream() const;
    bool isActive() const { return active_ && *active_ && messenger_; }

private:
    void send(const QByteArray &message) const;

    QPointer<BinaryMessenger> messenger_;
    QString channel_;
    std::shared_ptr<const bool> active_;
};

}  // namespace toolkit
