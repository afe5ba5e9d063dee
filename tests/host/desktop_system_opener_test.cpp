// The desktop opener with stand-in programs on PATH that write down the
// arguments they were started with, one per line.
#include "host/platform/linux/desktop_system_opener.h"

#include "support/event_loop.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using host::DesktopSystemOpener;

namespace {

class DesktopSystemOpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        savedPath = qgetenv("PATH");
        // Only the stand-ins are found; /bin stays reachable for their shell.
        qputenv("PATH", dir.path().toLocal8Bit());
    }
    // The environment belongs to the whole process, so the old PATH must come back before the next
    // test runs.
    void TearDown() override { qputenv("PATH", savedPath); }

    // A program that records its arguments in <name>.log.
    void standIn(const QString &name) {
        QFile script(dir.filePath(name));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The arguments go to a .tmp file that is then renamed, because argumentsOf() waits only
        // for the log to exist and could otherwise read half of it. mv needs its full path since
        // PATH holds just the temporary directory.
        script.write(
            QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1.tmp'\n"
                           "/bin/mv '%1.tmp' '%1'\n")
                .arg(logOf(name))
                .toLocal8Bit());
        // Linux refuses to execute a file that is still open for writing, so the script is closed
        // before anything can start it.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString logOf(const QString &name) const { return dir.filePath(name + QStringLiteral(".log")); }

    // The arguments the stand-in received, once it has run.
    QStringList argumentsOf(const QString &name) {
        QFile log(logOf(name));
        // On timeout the test is marked failed and an empty list comes back. ADD_FAILURE is used
        // because ASSERT macros need a function that returns void.
        if (!testsupport::pumpUntil([&] { return log.exists(); }, std::chrono::seconds(10))) {
            ADD_FAILURE() << name.toStdString() << " was never started";
            return {};
        }
        EXPECT_TRUE(log.open(QIODevice::ReadOnly));
        QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
        // Each argument ends in a newline, so "--tab=4\n" splits into "--tab=4" and an empty
        // string, which is dropped here. A run without arguments gives an empty list.
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        return lines;
    }

    QTemporaryDir dir;
    QByteArray savedPath;
    DesktopSystemOpener opener;
};

}  // namespace

TEST_F(DesktopSystemOpenerTest, PrivacyPanesOpenTheSoundSettingsOnTheMatchingTab) {
    standIn(QStringLiteral("pavucontrol"));
    struct Case {
        const char *anchor;
        const char *tab;
    };
    for (const Case &c :
         {Case{"Privacy_Microphone", "--tab=4"}, Case{"Privacy_ScreenCapture", "--tab=2"}}) {
        SCOPED_TRACE(c.anchor);
        // Without this the second case would find the first case's log and read "--tab=4" again.
        QFile::remove(logOf(QStringLiteral("pavucontrol")));
        const std::optional<QUrl> url = opener.privacySettingsUrl(QString::fromLatin1(c.anchor));
        ASSERT_TRUE(url && url->isValid());
        ASSERT_TRUE(opener.openSettings(*url));
        EXPECT_EQ(argumentsOf(QStringLiteral("pavucontrol")),
                  QStringList{QString::fromLatin1(c.tab)});
    }
}

TEST_F(DesktopSystemOpenerTest, GnomeSettingsStandInWhenThereIsNoPavucontrol) {
    standIn(QStringLiteral("gnome-control-center"));
    ASSERT_TRUE(
        opener.openSettings(*opener.privacySettingsUrl(QStringLiteral("Privacy_Microphone"))));
    EXPECT_EQ(argumentsOf(QStringLiteral("gnome-control-center")),
              QStringList{QStringLiteral("sound")});
}

TEST_F(DesktopSystemOpenerTest, SettingsFailWithoutASettingsProgramOrForOtherAddresses) {
    EXPECT_FALSE(
        opener.openSettings(*opener.privacySettingsUrl(QStringLiteral("Privacy_Microphone"))));
    // Now a settings program exists, so the next refusal can only come from the address.
    standIn(QStringLiteral("pavucontrol"));
    EXPECT_FALSE(opener.openSettings(QUrl(QStringLiteral("https://example.com/settings"))));
    EXPECT_FALSE(QFile::exists(logOf(QStringLiteral("pavucontrol"))));
}

TEST_F(DesktopSystemOpenerTest, LinksReachTheHandlerAsOneArgumentWithoutAShell) {
    standIn(QStringLiteral("xdg-open"));
    // Shell syntax in a link must arrive as text, never run.
    const QString marker = dir.filePath(QStringLiteral("ran"));
    const QUrl url(QStringLiteral("https://example.com/a b;touch %1$(touch %1)?q='x'&r=`touch %1`")
                       .arg(marker));
    ASSERT_TRUE(url.isValid());
    ASSERT_TRUE(opener.openUrl(url));
    // A single list entry shows that the space and semicolon did not split the link. The
    // comparison uses the encoded form, where the space is %20.
    EXPECT_EQ(argumentsOf(QStringLiteral("xdg-open")),
              QStringList{QString::fromUtf8(url.toEncoded())});
    EXPECT_FALSE(QFile::exists(marker));
}
