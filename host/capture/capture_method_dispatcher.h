#pragma once

#include "toolkit/binary_messenger.h"
#include "toolkit/method_result.h"
#include "toolkit/value.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>

namespace host {

// The method channel's host end: a table from method name to handler. A
// method nobody handles is answered not-implemented, so the application sees
// a clear "missing" reply rather than a silent success. Main thread.
class CaptureMethodDispatcher {
public:
    using Handler = std::function<void(const toolkit::Value &arguments, toolkit::MethodResult)>;

    // Replaces any handler of method.
    void handle(const char *method, Handler handler);
    void remove(const char *method);

    // Routes the channel's calls here; after this object is gone they go
    // unanswered, as a closed channel's would. Once.
    void attach(toolkit::BinaryMessenger *messenger);
    void dispatch(const QString &method, const toolkit::Value &arguments,
                  toolkit::MethodResult result) const;

private:
    using Table = std::map<QString, Handler>;
    // Shared with the channel's handler, which holds it weakly.
    std::shared_ptr<Table> table_ = std::make_shared<Table>();
};

}  // namespace host
