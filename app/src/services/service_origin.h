#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The backend origin this run talks to, and where it came from.
struct ServiceOriginChoice {
    QString origin;  // the origin in effect, or the one refused
    QString source;  // "--service-origin", "VELQUOR_SERVICE_ORIGIN", the settings file, or "build"
    QString error;   // why `origin` was refused; empty when it is in effect

    bool accepted() const { return error.isEmpty(); }
    bool isLoopback() const;
};

// The compiled origin is the default; the command line (--service-origin URL),
// then the environment (VELQUOR_SERVICE_ORIGIN), then the settings file
// ($XDG_CONFIG_HOME/velquor/velquor.conf, key service-origin) override it.
// The first one given decides, and it passes the build's rule (https, or
// plain http only to loopback) or is refused: a refused override never falls
// back to another source, since the user asked for that address.
class ServiceOrigin {
public:
    struct Sources {
        QStringList arguments;  // the program's, its own name first
        std::optional<QString> environment;
        QString settingsFile;
        QString compiled;
    };

    // Plain http to this machine: the reference server the user runs locally.
    static bool isLoopback(const QString &origin);
    // Why `origin` may not be used, or empty when it may.
    static QString refusal(const QString &origin);
    static ServiceOriginChoice choose(const Sources &sources);

    // What the user does about a refused choice, and the command or file
    // that does it.
    static QString remedy(const ServiceOriginChoice &refused);
    static QString remedyCommand(const ServiceOriginChoice &refused);

    static QString settingsFile();
    // This process's arguments, environment and settings file.
    static Sources processSources();
    // The choice for this process, made once (the origin must not change
    // under requests already made).
    static const ServiceOriginChoice &current();
    // The origin in effect: current()'s when accepted, else the compiled one
    // (nothing may be sent then; the entry point shows the refusal instead).
    static QString active();
};
