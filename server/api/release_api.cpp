/*
 * Tells a desktop client which release its platform should run and serves a page on how to get it.
 * An optional JSON file is read and checked once, in the constructor, so a bad file surfaces there
 * as an exception and later edits have no effect on the running object. Each query starts from
 * built-in defaults and lays the file's entries over them. The file is either one flat object for
 * both platforms or holds a "platforms" object with one entry per platform.
 */
#include "release_api.h"

#include "http/api_error.h"
#include "http/html_pages.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrlQuery>

#include <stdexcept>

namespace server {

namespace {

using Method = QHttpServerRequest::Method;
const QStringList kPlatforms{QStringLiteral("linux"), QStringLiteral("macos")};
const QRegularExpression kVersionPattern(QStringLiteral("^\\d+(?:\\.\\d+){0,3}$"));

// Throws at the first field that does not fit, with the file's path leading the message. Absent
// fields pass, since manifestFor() has defaults for them.
void checkManifest(const QJsonObject &manifest, const QString &where) {
    for (const auto &key : {QStringLiteral("latestVersion"), QStringLiteral("minimumVersion")}) {
        const auto value = manifest.value(key);
        // toString() gives an empty string for anything but a JSON string, so the number 1.2 is
        // refused just like a malformed text.
        if (!value.isUndefined() && !kVersionPattern.match(value.toString()).hasMatch()) {
            throw std::runtime_error(QStringLiteral("%1: \"%2\" must be a version such as 1.2.0")
                                         .arg(where, key)
                                         .toStdString());
        }
    }
    for (const auto &key : {QStringLiteral("downloadUrl"), QStringLiteral("forceUpdateMessage")}) {
        const auto value = manifest.value(key);
        if (!value.isUndefined() && !value.isString()) {
            throw std::runtime_error(
                QStringLiteral("%1: \"%2\" must be a text").arg(where, key).toStdString());
        }
    }
}

}  // namespace

ReleaseApi::ReleaseApi(ServerContext &context) : context_(context) {
    const auto &path = context_.config.releaseManifestPath;
    if (path.isEmpty()) return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(QStringLiteral("Cannot read the release manifest %1: %2")
                                     .arg(path, file.errorString())
                                     .toStdString());
    }
    QJsonParseError error{};
    // At most 1 MiB is read; a longer file is cut there and will normally fail to parse.
    const auto document = QJsonDocument::fromJson(file.read(1024 * 1024), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw std::runtime_error(
            QStringLiteral("The release manifest %1 is not a JSON object").arg(path).toStdString());
    }
    fileManifest_ = document.object();
    const auto platforms = fileManifest_.value(QStringLiteral("platforms"));
    // manifestFor() chooses between the two forms by the same test. The two have to agree, or
    // entries would be served that were not checked here.
    if (platforms.isObject()) {
        const auto byPlatform = platforms.toObject();
        for (auto it = byPlatform.begin(); it != byPlatform.end(); ++it) {
            if (!it.value().isObject()) {
                throw std::runtime_error(QStringLiteral("%1: platform \"%2\" must be an object")
                                             .arg(path, it.key())
                                             .toStdString());
            }
            checkManifest(it.value().toObject(), path);
        }
    } else {
        checkManifest(fileManifest_, path);
    }
}

void ReleaseApi::registerRoutes(ApiRouter &router) {
    router.add(Method::Get, QStringLiteral("/api/desktop/release"), {false, BodyKind::None, 0},
               [this](RequestContext &r) { return release(r); });
    router.add(Method::Get, QStringLiteral("/download"), {false, BodyKind::None, 0},
               [this](RequestContext &r) { return download(r); });
}

QJsonObject ReleaseApi::manifestFor(const QString &platform) const {
    // Because the defaults come first, the file may be partial: {"latestVersion": "2.0.0"} changes
    // that one field and keeps the others.
    QJsonObject manifest{
        {"manifestVersion", 1},
        {"ok", true},
        {"platform", platform},
        {"latestVersion", QStringLiteral(VELQUOR_VERSION)},
        {"minimumVersion", QStringLiteral("1.0.0")},
        {"downloadUrl", context_.publicOrigin + QStringLiteral("/download")},
        {"releaseNotes", QJsonArray{QStringLiteral(
                             "Live interview assistance with the Velquor reference server.")}},
        {"forceUpdateMessage", QStringLiteral("Update Velquor to continue.")},
        {"checkIntervalSeconds", 21600},
    };
    QJsonObject overrides = fileManifest_;
    const auto platforms = fileManifest_.value(QStringLiteral("platforms"));
    if (platforms.isObject()) {
        // A platform that is missing and one with an empty entry both give an empty object here,
        // which release() turns into 404. In the flat form an empty object means no overrides, and
        // the defaults stand.
        overrides = platforms.toObject().value(platform).toObject();
        if (overrides.isEmpty()) return {};
    }
    // Existing keys are replaced, and keys unknown to the defaults are added and reach the client
    // as they are.
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        manifest.insert(it.key(), it.value());
    // The answer always describes the platform that was asked about.
    manifest.insert(QStringLiteral("platform"), platform);
    return manifest;
}

Reply ReleaseApi::release(RequestContext &request) {
    const auto platform = QUrlQuery(request.http.url()).queryItemValue(QStringLiteral("platform"));
    // The match is exact, so "Linux" or a missing parameter is answered with 404.
    if (!kPlatforms.contains(platform)) {
        throw ApiError(404, QStringLiteral("No release is published for this platform."));
    }
    const auto manifest = manifestFor(platform);
    if (manifest.isEmpty())
        throw ApiError(404, QStringLiteral("No release is published for this platform."));
    return Reply::json(manifest);
}

Reply ReleaseApi::download(RequestContext &) {
    return Reply::html(html_pages::message(
        QStringLiteral("Download Velquor"),
        QStringLiteral("Velquor %1 is built from source on this server's machine: run "
                       "scripts/build.sh and start build/bin/quillane.")
            .arg(QStringLiteral(VELQUOR_VERSION))));
}

}  // namespace server
