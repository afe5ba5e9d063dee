#pragma once

#include "toolkit/binary_messenger.h"
#include "toolkit/method_channel.h"
#include "toolkit/value.h"

#include <QList>
#include <QString>

#include <deque>
#include <optional>

namespace testsupport {

// The host's file channel "app.velquor/resume_picker" without a save panel:
// records every saveTextFile call and answers it with the next scripted path,
// or null (a cancelled panel) when none is left.
class FakeFileChannel {
public:
    static constexpr const char *kChannel = "app.velquor/resume_picker";

    explicit FakeFileChannel(toolkit::BinaryMessenger *hostEnd)
        : channel_(hostEnd, QString::fromLatin1(kChannel)) {
        channel_.setMethodCallHandler([this](const QString &method, const toolkit::Value &arguments,
                                             toolkit::MethodResult result) {
            if (method != QLatin1String("saveTextFile")) {
                result.notImplemented();
                return;
            }
            saves.append(arguments);
            if (paths.empty()) {
                result.success();
                return;
            }
            const std::optional<QString> path = paths.front();
            paths.pop_front();
            result.success(path ? toolkit::Value(*path) : toolkit::Value());
        });
    }
    ~FakeFileChannel() { channel_.setMethodCallHandler({}); }
    FakeFileChannel(const FakeFileChannel &) = delete;
    FakeFileChannel &operator=(const FakeFileChannel &) = delete;

    void saveAs(const QString &path) { paths.emplace_back(path); }
    void cancelSave() { paths.emplace_back(std::nullopt); }

    std::deque<std::optional<QString>> paths;
    QList<toolkit::Value> saves;  // the arguments of each call, in order

private:
    toolkit::MethodChannel channel_;
};

}  // namespace testsupport
