#include "toolkit/app_context.h"
#include "toolkit/method_channel.h"

#include <QLabel>
#include <QLayout>

// A stand-in application: answers "ping" over the channel the engine gave it
// and puts one label in the root view.
extern "C" Q_DECL_EXPORT int velquorAppMain(toolkit::AppContext *context) {
    toolkit::MethodChannel channel(context->messenger, QStringLiteral("test/app"));
    channel.setMethodCallHandler(
        [](const QString &method, const toolkit::Value &, toolkit::MethodResult result) {
            if (method == QLatin1String("ping")) {
                result.success(QStringLiteral("pong"));
            } else {
                result.notImplemented();
            }
        });
    auto *label = new QLabel(QStringLiteral("test app"), context->rootView);
    label->setObjectName(QStringLiteral("testAppLabel"));
    context->rootView->layout()->addWidget(label);
    return 0;
}
