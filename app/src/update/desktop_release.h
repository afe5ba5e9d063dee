#pragma once

#include "src/platform/build_info.h"
#include "toolkit/clock.h"
#include "toolkit/value.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>
#include <vector>

enum class UpdateRequirement { none, optional, required };

// A validated release manifest.
struct DesktopRelease {
    QString latestVersion;
    QString minimumVersion;
    QUrl downloadUrl;
    QStringList releaseNotes;
    QString forceUpdateMessage;
    std::chrono::seconds checkInterval{21600};

    // Throws AppError (Format) with "Release service returned an error." or
    // "Invalid desktop release manifest.", or (Type) for a non-numeric
    // manifestVersion or checkIntervalSeconds. `serviceOrigin` is the web
    // origin whose host (or a subdomain of it) must serve the download.
    static DesktopRelease fromJson(const toolkit::ValueMap &map,
                                   const QString &serviceOrigin = buildinfo::serviceOrigin());
};

// Negative, zero or positive as a is lower than, equal to or higher than b.
int compareVersions(const QString &a, const QString &b);
UpdateRequirement updateRequirement(const QString &installedVersion, const DesktopRelease &release);
QString _cleanVersion(const std::optional<QString> &value);
std::vector<long long> _versionParts(const QString &value);
bool _isValidVersion(const QString &text);

// The dismissal record's local date-time text, and its reading (none when
// the text is not a date-time).
QString formatLocalDateTime(toolkit::WallTime time);
std::optional<toolkit::WallTime> parseDateTime(const QString &text);
