/*
 * Renders the error as text once, in the constructor, because what() returns a pointer into a
 * string the exception must own.
 */
#include "platform_exception.h"

namespace toolkit {

PlatformException::PlatformException(QString code, Value message, Value details)
    : code_(std::move(code)), message_(std::move(message)), details_(std::move(details)) {
    what_ = toString().toStdString();
}

QString PlatformException::toString() const {
    return QStringLiteral("PlatformException(%1, %2, %3, null)")
        .arg(code_, message_.describe(), details_.describe());
}

}  // namespace toolkit
