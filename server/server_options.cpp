#include "server_options.h"

#include "http/host_allow_list.h"

#include <QCommandLineParser>
#include <QStandardPaths>
#include <QUrl>

namespace server {

namespace {

// An outside service's address. What goes to it (the candidate's documents,
// the interviewer's voice, the key) travels in the clear over plain http, so
// that is allowed only to this machine.
std::variant<QUrl, OptionsError> serviceUrl(const QString &value, const QString &option,
                                            const QString &service) {
    const QUrl url(value, QUrl::StrictMode);
    if (!url.isValid() ||
        (url.scheme() != QStringLiteral("http") && url.scheme() != QStringLiteral("https")) ||
        url.host().isEmpty()) {
        return OptionsError{QStringLiteral("%1 must be an http or https address.").arg(option)};
    }
    if (url.scheme() == QStringLiteral("http") && !HostAllowList::isLoopbackName(url.host())) {
        return OptionsError{QStringLiteral("%1 must use https unless %2 runs on this machine "
                                           "(127.0.0.1, [::1] or localhost).")
                                .arg(option, service)};
    }
    return url;
}

}  // namespace

std::variant<ServerConfig, HelpRequested, OptionsError> parseServerOptions(
    const QStringList &arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Velquor reference backend: accounts and sign-in, wallet and metering, interview "
        "sessions, privacy, referrals, feedback and the desktop release manifest. Every API "
        "path lives under /api."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption listen(
        QStringLiteral("listen"),
        QStringLiteral("Address and port to listen on, HOST:PORT ([::1]:PORT for IPv6). Default: "
                       "127.0.0.1:8787."),
        QStringLiteral("HOST:PORT"), QStringLiteral("127.0.0.1:8787"));
    const QCommandLineOption data(
        QStringLiteral("data"),
        QStringLiteral("Folder for the SQLite database. Default: the XDG data folder, "
                       "$XDG_DATA_HOME/velquor-server (~/.local/share/velquor-server)."),
        QStringLiteral("DIR"));
    const QCommandLineOption databaseOption(
        QStringLiteral("database"),
        QStringLiteral("A PostgreSQL database shared by several server processes, "
                       "postgresql://USER[:PASSWORD]@HOST[:PORT]/DB (a Unix socket folder as "
                       "?host=/path). Default: the SQLite database in the --data folder. The "
                       "password is better given in PGPASSWORD or ~/.pgpass."),
        QStringLiteral("URL"));
    const QCommandLineOption origin(
        QStringLiteral("public-origin"),
        QStringLiteral(
            "Web origin under which clients and browsers reach this server; sign-in, checkout and "
            "download links are built on it. Default: http:// + the listen address."),
        QStringLiteral("URL"));
    const QCommandLineOption freeMinutes(
        QStringLiteral("free-minutes"),
        QStringLiteral("Interview minutes granted to each new account (free beta). Default: 60."),
        QStringLiteral("N"), QStringLiteral("60"));
    const QCommandLineOption manifest(
        QStringLiteral("release-manifest"),
        QStringLiteral("JSON file with the desktop release manifest: one manifest, or "
                       "{\"platforms\": {\"linux\": {...}, \"macos\": {...}}}. Members not given "
                       "take the built-in defaults, which name this build as the latest release."),
        QStringLiteral("FILE"));
    const QCommandLineOption llmUrl(
        QStringLiteral("llm-url"),
        QStringLiteral(
            "OpenAI-compatible chat-completions endpoint for answers (for example "
            "http://127.0.0.1:8000/v1); https unless it runs on this machine. Redirects are "
            "followed only within its origin. The API key, if any, is read from the "
            "VELQUOR_LLM_KEY environment variable. Default: the built-in composer."),
        QStringLiteral("URL"));
    const QCommandLineOption llmModel(QStringLiteral("llm-model"),
                                      QStringLiteral("Model name sent to --llm-url."),
                                      QStringLiteral("NAME"));
    const QCommandLineOption standIns(
        QStringLiteral("dev-stand-ins"),
        QStringLiteral("Serve the development stand-ins for the identity and payment providers: "
                       "the sign-in page accepts any email address and the checkout's Pay button "
                       "credits minutes without payment. Only with a loopback --listen address and "
                       "--public-origin; never for other people."));
    const QCommandLineOption noRateLimits(
        QStringLiteral("dev-no-rate-limits"),
        QStringLiteral("Turn the per-peer and per-user request rate limits off, for test rigs that "
                       "start many sessions in a row. Only with --dev-stand-ins."));
    const QCommandLineOption sttUrl(
        QStringLiteral("stt-url"),
        QStringLiteral(
            "OpenAI-compatible transcription endpoint (for example a local Whisper server at "
            "http://127.0.0.1:8080/v1) for the final text of each utterance; the built-in "
            "recogniser still gives interim results and the final text when the endpoint fails "
            "or takes over 3 s. https unless it runs on this machine; redirects are followed "
            "only within its origin. The API key, if any, is read from the VELQUOR_STT_KEY "
            "environment variable. Default: the built-in recogniser alone."),
        QStringLiteral("URL"));
    const QCommandLineOption sttModel(
        QStringLiteral("stt-model"),
        QStringLiteral("Model name sent to --stt-url. Default: whisper-1."),
        QStringLiteral("NAME"));
    parser.addOptions({help, listen, data, databaseOption, origin, freeMinutes, manifest, llmUrl,
                       llmModel, sttUrl, sttModel, standIns, noRateLimits});

    if (!parser.parse(arguments)) return OptionsError{parser.errorText()};
    if (parser.isSet(help)) return HelpRequested{parser.helpText()};
    if (!parser.positionalArguments().isEmpty()) {
        return OptionsError{
            QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first())};
    }

    ServerConfig config;
    const QUrl listenUrl(QStringLiteral("http://") + parser.value(listen), QUrl::StrictMode);
    const auto host = listenUrl.host();
    const QHostAddress address(host == QStringLiteral("localhost") ? QStringLiteral("127.0.0.1")
                                                                   : host);
    if (!listenUrl.isValid() || address.isNull() || listenUrl.port() < 0 ||
        !listenUrl.path().isEmpty()) {
        return OptionsError{QStringLiteral(
            "--listen must be an IP address and a port, for example 127.0.0.1:8787.")};
    }
    config.address = address;
    config.port = quint16(listenUrl.port());
    config.devStandIns = parser.isSet(standIns);
    if (config.devStandIns && !address.isLoopback()) {
        return OptionsError{QStringLiteral(
            "--dev-stand-ins lets anyone sign in as any user; it needs a loopback --listen "
            "address such as 127.0.0.1:8787.")};
    }
    if (parser.isSet(noRateLimits)) {
        if (!config.devStandIns) {
            return OptionsError{
                QStringLiteral("--dev-no-rate-limits is for test rigs; it needs --dev-stand-ins.")};
        }
        config.rateLimits = false;
    }

    config.dataDir = parser.isSet(data)
                         ? parser.value(data)
                         : QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                               QStringLiteral("/velquor-server");

    if (parser.isSet(databaseOption)) {
        config.databaseUrl = parser.value(databaseOption);
        if (!config.databaseUrl.startsWith(QLatin1String("postgresql://")) &&
            !config.databaseUrl.startsWith(QLatin1String("postgres://"))) {
            return OptionsError{
                QStringLiteral("--database takes a postgresql://user@host:port/db address.")};
        }
    }

    if (parser.isSet(origin)) {
        const QUrl url(parser.value(origin), QUrl::StrictMode);
        if (!url.isValid() ||
            (url.scheme() != QStringLiteral("http") && url.scheme() != QStringLiteral("https")) ||
            url.host().isEmpty() || !url.userInfo().isEmpty() ||
            (!url.path().isEmpty() && url.path() != QStringLiteral("/")) || url.hasQuery() ||
            url.hasFragment()) {
            return OptionsError{QStringLiteral(
                "--public-origin must be an origin such as https://velquor.example.")};
        }
        config.publicOrigin = url.toString(QUrl::RemovePath);
        // The stand-ins are for a developer's own browser: links to them
        // under an outside name would hand any visitor a sign-in as anyone.
        if (config.devStandIns && !HostAllowList::isLoopbackName(url.host())) {
            return OptionsError{QStringLiteral(
                "--dev-stand-ins lets anyone sign in as any user; it needs a loopback "
                "--public-origin such as http://127.0.0.1:8787.")};
        }
    }

    bool ok = false;
    const int minutes = parser.value(freeMinutes).toInt(&ok);
    if (!ok || minutes < 0 || minutes > 100000) {
        return OptionsError{
            QStringLiteral("--free-minutes must be a whole number from 0 to 100000.")};
    }
    config.freeMinutes = minutes;
    config.releaseManifestPath = parser.value(manifest);
    if (parser.isSet(llmUrl)) {
        const auto url = serviceUrl(parser.value(llmUrl), QStringLiteral("--llm-url"),
                                    QStringLiteral("the model"));
        if (const auto *error = std::get_if<OptionsError>(&url)) return *error;
        config.llmUrl = std::get<QUrl>(url);
        config.llmModel = parser.value(llmModel);
        config.llmKey = qgetenv("VELQUOR_LLM_KEY");
    } else if (parser.isSet(llmModel)) {
        return OptionsError{QStringLiteral("--llm-model needs --llm-url.")};
    }
    if (parser.isSet(sttUrl)) {
        const auto url = serviceUrl(parser.value(sttUrl), QStringLiteral("--stt-url"),
                                    QStringLiteral("the recogniser"));
        if (const auto *error = std::get_if<OptionsError>(&url)) return *error;
        config.sttUrl = std::get<QUrl>(url);
        if (parser.isSet(sttModel)) config.sttModel = parser.value(sttModel);
        config.sttKey = qgetenv("VELQUOR_STT_KEY");
    } else if (parser.isSet(sttModel)) {
        return OptionsError{QStringLiteral("--stt-model needs --stt-url.")};
    }
    return config;
}

}  // namespace server
