/*
 * Turns the release service's JSON into a checked DesktopRelease, decides from it whether the
 * installed version must, may or need not be updated, and converts the dismissal record's dates to
 * and from text. DesktopRelease::fromJson cleans and checks each version, and either returns a
 * complete release or throws an AppError. updateRequirement relies on that check, since a release
 * from there has a latest version no lower than its minimum. Version comparisons go through
 * _versionParts, so validation and the update decision rank versions alike.
 */
#include "desktop_release.h"

#include "src/services/app_error.h"
#include "src/services/json.h"

#include <QDateTime>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <limits>

using toolkit::Value;
using toolkit::ValueMap;
using toolkit::WallTime;

namespace {

// Six hours when the manifest names no interval; any other value is held between fifteen minutes
// and one day.
constexpr std::chrono::seconds kDefaultCheckInterval{21600};
constexpr std::chrono::seconds kMinimumCheckInterval{900};
constexpr std::chrono::seconds kMaximumCheckInterval{86400};

[[noreturn]] void invalidManifest() {
    throw AppError(AppError::Kind::Format, QStringLiteral("Invalid desktop release manifest."));
}

// A JSON number's integer value (fractions cut off, magnitudes beyond 64 bits
// saturated); absent and null give the fallback; anything else, NaN included,
// is a type error.
long long integerMember(const ValueMap &map, const QString &key, long long fallback) {
    const Value &value = map.value(key);
    if (value.isNull()) return fallback;
    if (const std::optional<qint64> whole = Json::integer(value)) return *whole;
    // A number that gave no 64-bit integer above, such as infinity, becomes the nearest limit by
    // its sign. A caller that clamps the result then needs no overflow case.
    if (value.isDouble() && !std::isnan(value.toDouble())) {
        return value.toDouble() > 0 ? std::numeric_limits<long long>::max()
                                    : std::numeric_limits<long long>::min();
    }
    throw AppError(
        AppError::Kind::Type,
        QStringLiteral("%1 must be a number, got %2").arg(key, Value::typeName(value.type())));
}

// Null becomes nullopt rather than some text, so that value_or at the call can supply a default.
std::optional<QString> stringForm(const Value &value) {
    if (value.isNull()) return std::nullopt;
    return value.describe();
}

// Web standards treat loopback addresses as secure contexts, so the local
// reference server may serve downloads over http.
bool isLoopbackHost(const QString &host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    // QHostAddress reads only literal addresses and looks up no names. Any other host name gives a
    // null address and is refused, which is why localhost is compared by name above.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isSecureUrl(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") ||
           (scheme == QLatin1String("http") && isLoopbackHost(url.host()));
}

QString hostOf(const QString &origin) {
    return QUrl(origin).host().toLower();
}

}  // namespace

// --- Version rules ---

QString _cleanVersion(const std::optional<QString> &value) {
    // A missing version becomes empty text, which _isValidVersion then refuses.
    if (!value) return QString();
    QString text = value->trimmed();
    // Cuts build and pre-release suffixes: "1.4.2-beta+7" becomes "1.4.2". A pre-release therefore
    // compares equal to its final version.
    text = text.section(QLatin1Char('+'), 0, 0);
    text = text.section(QLatin1Char('-'), 0, 0);
    return text;
}

bool _isValidVersion(const QString &text) {
    // ASCII digits only: \d would also admit other scripts' digits.
    static const QRegularExpression pattern(QStringLiteral("^[0-9]+(?:\\.[0-9]+){0,3}$"));
    return pattern.match(text).hasMatch();
}

// Hand-written rather than QVersionNumber, which gives other results for
// this table: it stops parsing at a non-numeric piece ("1.x.3" is 1, not
// 1.0.3), ranks a shorter version below its zero-padded form (1.2 < 1.2.0.0),
// compares pieces beyond the fourth and keeps each piece in an int.
std::vector<long long> _versionParts(const QString &value) {
    const QStringList pieces = _cleanVersion(value).split(QLatin1Char('.'));
    std::vector<long long> parts(4, 0);
    for (int i = 0; i < 4 && i < pieces.size(); ++i) {
        bool ok = false;
        const long long number = pieces[i].toLongLong(&ok);
        parts[static_cast<size_t>(i)] = ok ? number : 0;
    }
    return parts;
}

int compareVersions(const QString &a, const QString &b) {
    const auto left = _versionParts(a);
    const auto right = _versionParts(b);
    for (size_t i = 0; i < 4; ++i) {
        // The first differing piece decides, compared as a number: 1.10 ranks above 1.9 because 10
        // > 9.
        if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
    }
    return 0;
}

UpdateRequirement updateRequirement(const QString &installedVersion,
                                    const DesktopRelease &release) {
    // The minimum has to be tested first, since a version below it is normally below the latest as
    // well and would come out as merely optional. With minimum 1.2 and latest 1.4, an installed
    // 1.1 is required, 1.3 optional and 1.4 none.
    if (compareVersions(installedVersion, release.minimumVersion) < 0)
        return UpdateRequirement::required;
    if (compareVersions(installedVersion, release.latestVersion) < 0)
        return UpdateRequirement::optional;
    return UpdateRequirement::none;
}

// --- Manifest ---

DesktopRelease DesktopRelease::fromJson(const ValueMap &map, const QString &serviceOrigin) {
    const long long manifestVersion = integerMember(map, QStringLiteral("manifestVersion"), 1);
    // A manifest without "ok" passes; one that has it must hold true. Checked ahead of the fields
    // so that an error reply is reported as such and not as an invalid manifest.
    if (map.contains(QStringLiteral("ok")) && map.value(QStringLiteral("ok")) != Value(true)) {
        throw AppError(AppError::Kind::Format,
                       QStringLiteral("Release service returned an error."));
    }
    const QString platform =
        stringForm(map.value(QStringLiteral("platform"))).value_or(buildinfo::platform()).trimmed();
    const QString latestVersion =
        _cleanVersion(stringForm(map.value(QStringLiteral("latestVersion"))));
    const QString minimumVersion =
        _cleanVersion(stringForm(map.value(QStringLiteral("minimumVersion"))));
    // Strict mode makes a malformed address invalid, where the default mode would try to repair
    // it; isValid below then refuses it.
    const QUrl downloadUrl(stringForm(map.value(QStringLiteral("downloadUrl"))).value_or(QString()),
                           QUrl::StrictMode);

    const QString serviceHost = hostOf(serviceOrigin);
    const QString host = downloadUrl.host().toLower();
    // The dot keeps the suffix match on a label boundary: for the service host "host",
    // "files.host" passes and "myhost" does not. An empty service host allows no download at all.
    const bool hostAllowed = !serviceHost.isEmpty() &&
                             (host == serviceHost || host.endsWith(QLatin1Char('.') + serviceHost));

    const bool accepted = manifestVersion == 1 && platform == buildinfo::platform() &&
                          _isValidVersion(latestVersion) && _isValidVersion(minimumVersion) &&
                          compareVersions(latestVersion, minimumVersion) >= 0 &&
                          downloadUrl.isValid() && !downloadUrl.isRelative() &&
                          isSecureUrl(downloadUrl) && downloadUrl.userInfo().isEmpty() &&
                          hostAllowed;
    if (!accepted) invalidManifest();

    DesktopRelease release;
    release.latestVersion = latestVersion;
    release.minimumVersion = minimumVersion;
    release.downloadUrl = downloadUrl;
    const Value &notes = map.value(QStringLiteral("releaseNotes"));
    // Notes are optional: anything but a list leaves them empty without an error. Blank entries
    // are skipped before the count, so they use up none of the eight places.
    if (notes.isList()) {
        for (const Value &note : notes.toList()) {
            const QString line = note.describe().trimmed();
            if (line.isEmpty()) continue;
            release.releaseNotes.append(line);
            if (release.releaseNotes.size() == 8) break;
        }
    }
    const long long interval =
        integerMember(map, QStringLiteral("checkIntervalSeconds"), kDefaultCheckInterval.count());
    // An interval of 60 becomes 900, and zero or a negative one does too; 100000 becomes 86400.
    release.checkInterval = std::chrono::seconds(std::clamp<long long>(
        interval, kMinimumCheckInterval.count(), kMaximumCheckInterval.count()));
    const QString message =
        stringForm(map.value(QStringLiteral("forceUpdateMessage"))).value_or(QString()).trimmed();
    release.forceUpdateMessage =
        message.isEmpty() ? QStringLiteral("Update required to continue.") : message;
    return release;
}

// --- Dismissal record dates ---

QString formatLocalDateTime(WallTime time) {
    const auto since = time.time_since_epoch().count();
    // Rounds down, also before 1970, so that the microseconds left over are always 0 to 999. For
    // -1500, division gives -1 and the correction -2, leaving -1500 + 2000 = 500.
    const qint64 ms = since / 1000 - (since % 1000 < 0 ? 1 : 0);
    const qint64 micros = since - ms * 1000;
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    QString text = local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
    // Extends the three millisecond digits to six. The zero padding keeps the place value: 7
    // microseconds after .123 is written .123007, not .1237.
    if (micros != 0) text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text;
}

std::optional<WallTime> parseDateTime(const QString &text) {
    // Date, time, an optional fraction of up to microseconds and an optional
    // zone; without a zone the time is local, as the record writes it.
    static const QRegularExpression pattern(QStringLiteral(
        "^([0-9]{4}-[0-9]{2}-[0-9]{2})[T ]([0-9]{2}:[0-9]{2}(?::[0-9]{2})?)(?:[.,]([0-9]+))?"
        "(Z|z|[+-][0-9]{2}(?::?[0-9]{2})?)?$"));
    const auto match = pattern.match(text.trimmed());
    if (!match.hasMatch()) return std::nullopt;
    const QString zone = match.captured(4).toUpper();
    // The fraction is left out here and added below, as QDateTime keeps only milliseconds. The
    // pattern checks just the shape, so a month 13 gets this far and is refused by isValid.
    const QDateTime base = QDateTime::fromString(
        match.captured(1) + QLatin1Char('T') + match.captured(2) + zone, Qt::ISODate);
    if (!base.isValid()) return std::nullopt;
    // Padded on the right and cut to six digits, so the text reads as microseconds: "5" becomes
    // 500000, "1234567" becomes 123456, and no fraction gives 0.
    const QString fraction = (match.captured(3) + QStringLiteral("000000")).left(6);
    const qint64 micros = base.toMSecsSinceEpoch() * 1000 + fraction.toLongLong();
    return WallTime(std::chrono::microseconds(micros));
}
