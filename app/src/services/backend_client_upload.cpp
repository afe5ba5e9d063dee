#include "backend_client.h"

#include "app_error.h"
#include "backend_request.h"
#include "json.h"
#include "loopback_listener_guard.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

// BackendClient's resume and reference-document upload: one multipart request
// on a connection of its own, every failure translated into a text the user
// can act on.

using backend_endpoints::kUploadResume;
using backend_request::DeleteLater;
using backend_request::isStatusError;
using backend_request::prepareRequest;
using toolkit::Milliseconds;
using toolkit::Value;
using toolkit::ValueMap;

namespace {

// The response arrived but cannot be used; translated like the other upload
// failures.
struct InvalidUploadResponse {};

// The connection could not be made at all (as opposed to one that ended early).
bool isConnectError(QNetworkReply::NetworkError error) {
    return backend_request::isSocketError(error) && error != QNetworkReply::RemoteHostClosedError;
}

QString unavailableMessage(const QString &partName) {
    return partName == QLatin1String("resume") ? QStringLiteral("Resume file data unavailable.")
                                               : QStringLiteral("Reference file data unavailable.");
}

// A quoted-string parameter of Content-Disposition: a file name must not be
// able to end the quotes or the header line.
QByteArray quotedParameter(const QString &value) {
    QByteArray out;
    for (const char c : value.toUtf8()) {
        if (c == '\r' || c == '\n') continue;
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

void setDisposition(QHttpPart &part, const QString &name, const std::optional<QString> &fileName) {
    QByteArray value = "form-data; name=\"" + quotedParameter(name) + '"';
    if (fileName) value += "; filename=\"" + quotedParameter(*fileName) + '"';
    part.setRawHeader("content-disposition", value);
}

}  // namespace

QCoro::Task<QHttpPart> BackendClient::multipartFile(QString name, PickedFile file, QObject *owner) {
    QHttpPart part;
    setDisposition(part, name, file.name);
    part.setRawHeader("content-type", "application/octet-stream");
    if (file.path) {
        // Streamed from disk so that a large resume never sits in memory; the
        // multipart device takes the length from the file itself.
        auto *device = new QFile(*file.path, owner);
        if (!device->open(QIODevice::ReadOnly)) {
            delete device;
            throw AppError::service(unavailableMessage(name));
        }
        part.setBodyDevice(device);
        co_return part;
    }
    if (file.bytes && !file.bytes->isEmpty()) {
        part.setBody(*file.bytes);
        co_return part;
    }
    throw AppError::service(unavailableMessage(name));
}

QCoro::Task<ValueMap> BackendClient::uploadResume(QString accessToken, PickedFile resume,
                                                  QList<PickedFile> documents,
                                                  QString studentName) const {
    const BackendClient self = *this;
    if (documents.size() > kMaxReferenceDocuments)
        throw AppError::service(QStringLiteral("You can add up to 5 reference documents."));
    qint64 total = 0;
    for (const PickedFile &document : documents) {
        std::optional<qint64> size = document.size;
        if (!size && document.path) {
            const QFileInfo info(*document.path);
            if (info.isFile()) size = info.size();
        }
        if (!size && document.bytes) size = document.bytes->size();
        if (!size)
            throw AppError::service(
                QStringLiteral("Could not determine a reference document size."));
        total += *size;
    }
    if (total > kMaxReferenceDocumentBytes)
        throw AppError::service(QStringLiteral("Reference documents must total 25 MB or less."));

    toolkit::Clock &clock = self.clock();
    const std::unique_ptr<QHttpMultiPart, DeleteLater> form(
        new QHttpMultiPart(QHttpMultiPart::FormDataType));  // random boundary
    QHttpPart nameField;
    setDisposition(nameField, QStringLiteral("studentName"), std::nullopt);
    nameField.setBody(studentName.toUtf8());
    form->append(nameField);
    const QString resumeName = QStringLiteral("resume");
    const QString documentName = QStringLiteral("referenceDocuments");
    QHttpPart resumePart = co_await multipartFile(resumeName, resume, form.get());
    form->append(resumePart);
    for (const PickedFile &document : documents) {
        QHttpPart documentPart = co_await multipartFile(documentName, document, form.get());
        form->append(documentPart);
    }

    // A connection of its own: its manager goes away with the upload, which
    // closes the connection whatever the outcome.
    const std::unique_ptr<QNetworkAccessManager, DeleteLater> network(new QNetworkAccessManager);
    QNetworkRequest request(self._uri(QString::fromUtf8(kUploadResume.path)));
    LoopbackListenerGuard::system().check(request.url());
    prepareRequest(request);
    request.setRawHeader("authorization", "Bearer " + accessToken.toUtf8());
    request.setRawHeader("connection", "close");

    try {
        QNetworkReply *reply = network->post(request, form.get());
        const std::unique_ptr<QNetworkReply, DeleteLater> owner(reply);
        const Milliseconds limit = kUploadResume.timeout;
        const bool timedOut = co_await backend_request::finishedWithin(reply, clock, limit);

        const QNetworkReply::NetworkError error = reply->error();
        if (timedOut || error == QNetworkReply::TimeoutError)
            throw AppError(AppError::Kind::Timeout, QStringLiteral("The upload timed out"));
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid() || !isStatusError(error)) {
            throw AppError(isConnectError(error) ? AppError::Kind::Socket : AppError::Kind::Network,
                           reply->errorString());
        }
        const HttpResponse response{status.toInt(), reply->readAll()};
        if (response.statusCode > 399) {
            throw AppError::service(
                _errorMessage(response, QString::fromUtf8(kUploadResume.failureText)));
        }
        Value decoded;
        try {
            decoded = Json::decode(response.body);
        } catch (const AppError &) {
            throw InvalidUploadResponse{};
        }
        const Value &ok = decoded["ok"];
        if (!decoded.isMap() || (ok.isBool() && !ok.toBool())) throw InvalidUploadResponse{};
        co_return std::move(*decoded.mapPtr());
    } catch (const InvalidUploadResponse &) {
        throw AppError::service(
            QStringLiteral("The server returned an invalid response. Please retry."));
    } catch (const AppError &error) {
        switch (error.kind()) {
            case AppError::Kind::Timeout:
                throw AppError::service(
                    QStringLiteral("Resume processing took too long. Please retry."));
            case AppError::Kind::Socket:
                throw AppError::service(
                    QStringLiteral("Could not connect. Check your internet connection and retry."));
            case AppError::Kind::Network:
                throw AppError::service(
                    QStringLiteral("The connection was interrupted. Please retry."));
            default:
                throw;
        }
    }
}
