#include "toolkit/app_context.h"

#include <QLabel>
#include <QLayout>
#include <QWidget>

// The engine's entry into the application library. The screens take over the
// root view as they land; until then it shows the product name.
extern "C" Q_DECL_EXPORT int velquorAppMain(toolkit::AppContext *context) {
    if (!context || !context->messenger || !context->rootView) return 1;
    auto *label = new QLabel(QStringLiteral("Velquor"), context->rootView);
    label->setObjectName(QStringLiteral("appPlaceholder"));
    label->setAlignment(Qt::AlignCenter);
    if (QLayout *layout = context->rootView->layout()) layout->addWidget(label);
    return 0;
}
