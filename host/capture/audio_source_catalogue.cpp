/*
 * Answers a request for the pickable audio sources and decides which applications a picked
 * identifier covers. A listing runs as a coroutine: the sound server is queried on another thread,
 * then the entries are filtered, sorted and encoded into one reply. The two matching functions
 * keep no state; the list from the first is meant for the second, with the same identifier.
 */
#include "audio_source_catalogue.h"

#include "host/platform/off_main_thread.h"

#include "protocol/desktop_audio_protocol.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

namespace host {

Q_LOGGING_CATEGORY(lcSources, "velquor.host")

namespace {

// Case-sensitive order by code point after canonical composition, so that
// names that differ only in how an accent is encoded sort together.
bool nameLess(const QString &a, const QString &b) {
    // Whole code points are compared because UTF-16 surrogates (from D800) would put characters
    // above U+FFFF before U+E000 to U+FFFF.
    const QList<uint> left = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> right = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

}  // namespace

void AudioSourceCatalogue::list(toolkit::MethodResult result) {
    // A QCoro task starts at once and runs on after its Task object is gone, so the local may be
    // dropped while the listing is pending.
    auto task = runList(std::move(result));
    Q_UNUSED(task);
}

QCoro::Task<void> AudioSourceCatalogue::runList(toolkit::MethodResult result) {
    QPointer<AudioSourceCatalogue> self(this);
    // The worker gets the server's address, not this, as the catalogue may be destroyed during the
    // wait; the server must outlive the work.
    SoundServer *soundServer = &soundServer_;
    std::function<std::vector<RunningApplication>()> work = [soundServer] {
        return soundServer->runningApplications();
    };
    auto listing = offMainThread<std::vector<RunningApplication>>(std::move(work));
    auto outcome = co_await listing;
    if (!self) co_return;
    if (!outcome.value) {
        qCWarning(lcSources) << "Velquor audio sources: listing failed:" << outcome.error;
    }
    std::vector<protocol::desktop_audio::AudioSourceEntry> entries;
    // A failed listing becomes an empty one here, so the caller gets success with no entries and
    // only the log tells the difference.
    for (const RunningApplication &application :
         outcome.value.value_or(std::vector<RunningApplication>{})) {
        if (application.activationPolicy != ActivationPolicy::Regular) continue;
        if (!application.bundleIdentifier || application.bundleIdentifier->isEmpty()) continue;
        entries.push_back({application.localizedName.value_or(*application.bundleIdentifier),
                           *application.bundleIdentifier});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto &a, const auto &b) { return nameLess(a.name, b.name); });
    toolkit::ValueList list;
    list.reserve(entries.size());
    for (const auto &entry : entries) list.emplace_back(entry.encode());
    result.success(std::move(list));
}

std::vector<ShareableApplication> AudioSourceCatalogue::matchApplications(
    const std::vector<ShareableApplication> &applications,
    const std::optional<QString> &requested) {
    std::vector<ShareableApplication> matching;
    if (!requested) return matching;
    const QString &r = *requested;
    const bool safari = r == QLatin1String("com.apple.Safari");
    for (const ShareableApplication &application : applications) {
        const QString &a = application.bundleIdentifier;
        // The added dot keeps out mere prefixes: "org.app" admits "org.app.helper" but not
        // "org.apple".
        if (a == r || a.startsWith(r + QLatin1Char('.')) ||
            (safari && a.startsWith(QLatin1String("com.apple.WebKit")))) {
            matching.push_back(application);
        }
    }
    return matching;
}

std::optional<ShareableApplication> AudioSourceCatalogue::primaryApplication(
    const std::vector<ShareableApplication> &matching, const std::optional<QString> &requested) {
    // A helper may precede its application in the list, so the exact identifier is searched for
    // before settling for the first.
    for (const ShareableApplication &application : matching) {
        if (requested && application.bundleIdentifier == *requested) return application;
    }
    if (!matching.empty()) return matching.front();
    return std::nullopt;
}

}  // namespace host
