#pragma once

#include <QString>

#include <exception>
#include <string>

namespace toolkit {

// The peer has no handler for a channel or does not implement the method.
class MissingPluginException : public std::exception {
public:
    MissingPluginException(const QString &method, const QString &channel)
        : what_(QStringLiteral("MissingPluginException(No implementation found for method %1 on "
                               "channel %2)")
                    .arg(method, channel)
                    .toStdString()) {}

    QString toString() const { return QString::fromStdString(what_); }
    const char *what() const noexcept override { return what_.c_str(); }

private:
    std::string what_;
};

}  // namespace toolkit
