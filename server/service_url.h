#pragma once

#include <QString>
#include <QUrl>

namespace server {

// Whether two addresses share scheme, host and port (the default port of
// the scheme when none is given): the test a redirect from an outside
// service must pass before the request, with its key and its data, follows it.
inline bool sameOrigin(const QUrl &a, const QUrl &b) {
    const auto defaultPort = [](const QUrl &url) {
        return url.scheme() == QLatin1String("https") ? 443 : 80;
    };
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort(a)) == b.port(defaultPort(b));
}

// An outside service's address with the endpoint's path: a base such as
// http://host/v1 gets the suffix ("/chat/completions") appended; an address
// that already ends in it stays as it is.
inline QUrl withEndpointPath(const QUrl &given, const QString &suffix) {
    QUrl url = given;
    QString path = url.path();
    if (!path.endsWith(suffix)) {
        while (path.endsWith(u'/')) path.chop(1);
        url.setPath(path + suffix);
    }
    return url;
}

}  // namespace server
