#include "service_origin.h"

#include "src/services/backend_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

namespace {

const QString kOption = QStringLiteral("--service-origin");
const QString kVariable = QStringLiteral("VELQUOR_SERVICE_ORIGIN");
const QString kSettingsKey = QStringLiteral("service-origin");

ServiceOriginChoice judged(QString origin, QString source) {
    ServiceOriginChoice choice{std::move(origin), std::move(source), {}};
    const QString why = ServiceOrigin::refusal(choice.origin);
    if (!why.isEmpty()) choice.error = why + QStringLiteral(" (from %1)").arg(choice.source);
    return choice;
}

// The value of --service-origin: "--service-origin URL" or
// "--service-origin=URL"; the last one given counts, as with other options.
std::optional<ServiceOriginChoice> fromArguments(const QStringList &arguments) {
    std::optional<ServiceOriginChoice> found;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == kOption) {
            if (i + 1 >= arguments.size()) {
                return ServiceOriginChoice{
                    {},
                    kOption,
                    QStringLiteral("--service-origin needs an origin, for example "
                                   "https://velquor.example.")};
            }
            found = judged(arguments[++i], kOption);
        } else if (argument.startsWith(kOption + QLatin1Char('='))) {
            found = judged(argument.mid(kOption.size() + 1), kOption);
        }
    }
    return found;
}

}  // namespace

bool ServiceOriginChoice::isLoopback() const {
    return ServiceOrigin::isLoopback(origin);
}

bool ServiceOrigin::isLoopback(const QString &origin) {
    const QUrl url(origin);
    return url.scheme() == QLatin1String("http") && BackendClient::isLoopbackHost(url.host());
}

QString ServiceOrigin::refusal(const QString &origin) {
    // The same form and rule as the build's check of the compiled origin.
    static const QRegularExpression form(
        QStringLiteral(R"(^https?://([A-Za-z0-9.-]+|\[[0-9A-Fa-f:.]+\])(:([0-9]{1,5}))?$)"));
    const QRegularExpressionMatch match = form.match(origin);
    const QUrl url(origin);
    const bool portFits = match.captured(3).isEmpty() || match.captured(3).toInt() <= 65535;
    if (!match.hasMatch() || !portFits || !url.isValid()) {
        return QStringLiteral(
                   "The service address \"%1\" is not an origin: expected "
                   "https://host[:port] without a path")
            .arg(origin);
    }
    if (!BackendClient::isSecureOrigin(url)) {
        return QStringLiteral(
                   "The service address \"%1\" is plain http to another machine: "
                   "sign-in would cross the network unencrypted. Use https, or http "
                   "only to localhost, 127.0.0.1 or [::1]")
            .arg(origin);
    }
    return {};
}

ServiceOriginChoice ServiceOrigin::choose(const Sources &sources) {
    if (auto choice = fromArguments(sources.arguments)) return *choice;
    if (sources.environment && !sources.environment->isEmpty()) {
        return judged(*sources.environment, kVariable);
    }
    if (!sources.settingsFile.isEmpty() && QFileInfo(sources.settingsFile).isFile()) {
        const QSettings settings(sources.settingsFile, QSettings::IniFormat);
        if (settings.status() != QSettings::NoError) {
            return {
                {},
                sources.settingsFile,
                QStringLiteral("The settings file %1 could not be read").arg(sources.settingsFile)};
        }
        const QString value = settings.value(kSettingsKey).toString().trimmed();
        if (!value.isEmpty()) return judged(value, sources.settingsFile);
    }
    return {sources.compiled, QStringLiteral("build"), {}};
}

QString ServiceOrigin::remedy(const ServiceOriginChoice &refused) {
    if (refused.source == kOption)
        return QStringLiteral("Start Velquor again with an address such as:");
    if (refused.source == kVariable) {
        return QStringLiteral(
            "Set VELQUOR_SERVICE_ORIGIN to an address such as https://HOST, or remove it:");
    }
    return QStringLiteral("Correct or remove service-origin in this file:");
}

QString ServiceOrigin::remedyCommand(const ServiceOriginChoice &refused) {
    if (refused.source == kOption) return QStringLiteral("quillane --service-origin https://HOST");
    if (refused.source == kVariable) return QStringLiteral("unset VELQUOR_SERVICE_ORIGIN");
    return refused.source;
}

QString ServiceOrigin::settingsFile() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("velquor/velquor.conf"));
}

ServiceOrigin::Sources ServiceOrigin::processSources() {
    Sources sources;
    if (QCoreApplication::instance()) sources.arguments = QCoreApplication::arguments();
    if (qEnvironmentVariableIsSet("VELQUOR_SERVICE_ORIGIN")) {
        sources.environment = qEnvironmentVariable("VELQUOR_SERVICE_ORIGIN");
    }
    sources.settingsFile = settingsFile();
    sources.compiled = QStringLiteral(VELQUOR_SERVICE_ORIGIN);
    return sources;
}

const ServiceOriginChoice &ServiceOrigin::current() {
    static const ServiceOriginChoice choice = choose(processSources());
    return choice;
}

QString ServiceOrigin::active() {
    const ServiceOriginChoice &choice = current();
    return choice.accepted() ? choice.origin : QStringLiteral(VELQUOR_SERVICE_ORIGIN);
}
