/*
 * Turns failures into text: an AppError combines its kind's prefix with its message, and describe
 * recovers the type of a stored exception by rethrowing it.
 */
#include "app_error.h"

#include "toolkit/missing_plugin_exception.h"
#include "toolkit/platform_exception.h"

AppError::AppError(Kind kind, QString message) : kind_(kind), message_(std::move(message)) {
    // Built once, after both fields are set, because what() is noexcept and returns a pointer that
    // must stay valid as long as the object.
    what_ = toString().toStdString();
}

QString AppError::toString() const {
    switch (kind_) {
        case Kind::State:
            return QStringLiteral("Bad state: ") + message_;
        case Kind::Service:
            return QStringLiteral("Exception: ") + message_;
        case Kind::Timeout:
            return QStringLiteral("TimeoutException: ") + message_;
        case Kind::Socket:
            return QStringLiteral("SocketException: ") + message_;
        case Kind::Network:
            return QStringLiteral("HttpException: ") + message_;
        case Kind::Format:
            return QStringLiteral("FormatException: ") + message_;
        case Kind::Type:
            return QStringLiteral("TypeError: ") + message_;
    }
    return message_;
}

QString AppError::describe(const std::exception_ptr &error) {
    // Rethrowing a null pointer is undefined, so no error yields a null string.
    if (!error) return {};
    try {
        // The specific handlers come before std::exception, which would otherwise catch an
        // AppError first.
        std::rethrow_exception(error);
    } catch (const AppError &e) {
        return e.toString();
    } catch (const toolkit::PlatformException &e) {
        return e.toString();
    } catch (const toolkit::MissingPluginException &e) {
        return e.toString();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}
