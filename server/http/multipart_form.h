#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

namespace server {

// A multipart/form-data body split into its parts. Qt has no parser for
// this, so it is written here, following the rules of RFC 7578 and RFC 2046:
// the boundary from the content type (token or quoted string), delimiter
// lines "--boundary" at the start of a line, the closing "--boundary--",
// headers per part, and quoted "name" and "filename" parameters with
// backslash escapes.
struct MultipartPart {
    QString name;
    std::optional<QString> fileName;
    QByteArray contentType;
    QByteArray data;
};

class MultipartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace multipart_form {

// Throws MultipartError when the body is not a well-formed form of at most
// maxParts parts.
QList<MultipartPart> parse(const QByteArray &contentType, const QByteArray &body,
                           int maxParts = 32);

// The value of a parameter of a header such as Content-Disposition or
// Content-Type; nullopt when absent. Throws MultipartError when a quoted
// value is not closed.
std::optional<QByteArray> headerParameter(const QByteArray &header, const QByteArray &name);

}  // namespace multipart_form

}  // namespace server
