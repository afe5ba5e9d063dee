#pragma once

#include "binary_messenger.h"
#include "method_result.h"
#include "value.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>

namespace toolkit {

// A named channel of method calls over a BinaryMessenger, encoded with
// StandardCodec. The application side calls invokeMethod; the host side
// installs a handler that answers each call exactly once.
class MethodChannel {
public:
    using Handler =
        std::function<void(const QString &method, const Value &arguments, MethodResult result)>;

    MethodChannel(BinaryMessenger *messenger, QString name);

    const QString &name() const { return name_; }

    // Completes with the reply's value. Throws PlatformException for an error
    // reply, MissingPluginException for "not implemented", and CodecError when
    // the arguments cannot be encoded or the reply cannot be decoded.
    QCoro::Task<Value> invokeMethod(QString method, Value arguments = {}) const;

    // Installs (or, with an empty handler, removes) the handler of this channel
    // at this end of the messenger. Calls that cannot be decoded are answered
    // with an error "MALFORMED_CALL".
    void setMethodCallHandler(Handler handler) const;

private:
    QPointer<BinaryMessenger> messenger_;
    QString name_;
};

}  // namespace toolkit
