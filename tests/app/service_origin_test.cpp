// The backend origin chosen at run time: which addresses pass the build's
// rule, and which source wins when several are given.

#include "src/services/service_origin.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace {

// Two parameterised suites and one plain test feed the origin code its inputs directly, so the
// real command line, environment and settings of the machine play no part. The first suite hands
// one string at a time to ServiceOrigin::refusal and looks for a word in the reason. The second
// lays out a set of sources, writing the settings text to a temporary file, and compares what
// ServiceOrigin::choose returns. The last test asks isLoopback of choices built by hand. This
// address goes into each choose call as the build's own, so a row expects it back where no other
// source gives one.
const QString kCompiled = QStringLiteral("http://127.0.0.1:8787");

// A null refusedFor selects the accepted branch of the test. An empty string would not do instead:
// any text contains the empty string, so such a row would pass whatever came back.
struct RuleCase {
    const char *origin;
    const char *refusedFor;  // a word of the reason, or null when accepted
};

// GoogleTest finds this through the argument's namespace, so it must stay beside RuleCase. Without
// it a failing row would show as the raw bytes of two pointers. The quotes keep the empty origin
// visible.
void PrintTo(const RuleCase &c, std::ostream *out) {
    *out << '"' << c.origin << '"';
}

class OriginRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(OriginRuleTest, FollowsTheBuildsRule) {
    const RuleCase &c = GetParam();
    const QString why = ServiceOrigin::refusal(QString::fromUtf8(c.origin));
    if (!c.refusedFor) {
        // An empty reason means accepted; otherwise the reason itself is printed with the failure.
        EXPECT_TRUE(why.isEmpty()) << why.toStdString();
    } else {
        // Matching one phrase leaves the rest of the wording free to change. An address wrongly
        // accepted fails here too, since an empty reason contains no phrase.
        EXPECT_TRUE(why.contains(QString::fromUtf8(c.refusedFor))) << why.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Origins, OriginRuleTest,
    ::testing::Values(RuleCase{"https://velquor.example", nullptr},
                      RuleCase{"https://velquor.example:8443", nullptr},
                      RuleCase{"http://127.0.0.1:8787", nullptr},
                      RuleCase{"http://127.3.4.5:9000", nullptr},
                      RuleCase{"http://localhost:8787", nullptr},
                      RuleCase{"http://LOCALHOST", nullptr}, RuleCase{"http://[::1]:8787", nullptr},
                      RuleCase{"http://velquor.example", "unencrypted"},
                      RuleCase{"http://10.0.0.5:8787", "unencrypted"},
                      RuleCase{"http://127.0.0.1.example.com", "unencrypted"},
                      RuleCase{"ftp://127.0.0.1", "not an origin"},
                      RuleCase{"https://velquor.example/api", "not an origin"},
                      RuleCase{"https://velquor.example/", "not an origin"},
                      RuleCase{"https://user@velquor.example", "not an origin"},
                      RuleCase{"https://velquor.example:99999", "not an origin"},
                      RuleCase{"velquor.example", "not an origin"}, RuleCase{"", "not an origin"}));

// One source each, or several: who decides, and what a refusal names.
struct PrecedenceCase {
    // Becomes the end of the test's name, so it must be unique in the table and made of letters
    // and digits.
    const char *name;
    // Without the program's name, which the test puts in front.
    QStringList arguments;
    // No value means the variable is not set; an empty string means set but blank. Both are
    // expected to let the settings file decide.
    std::optional<QString> environment;
    std::optional<QString> settings;  // the settings file's text, or no file
    QString origin;                   // the one chosen (accepted or refused)
    // The temporary folder's path is known only at run time, so a row cannot spell it out and the
    // test swaps in the real path.
    QString source;                   // "file" for the settings file
    bool accepted;
};

void PrintTo(const PrecedenceCase &c, std::ostream *out) {
    *out << c.name;
}

class OriginPrecedenceTest : public ::testing::TestWithParam<PrecedenceCase> {};

TEST_P(OriginPrecedenceTest, TheFirstSourceGivenDecides) {
    const PrecedenceCase &c = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("velquor.conf"));
    // With no settings text the path is still passed to choose, but nothing exists there.
    if (c.settings) {
        // The inner scope closes the file, which flushes it, before choose reads it. Moved out of
        // the block, the text could still sit in the buffer.
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(c.settings->toUtf8());
    }
    // The list has the shape of a real command line, with the program's name first and the row's
    // arguments after it.
    const ServiceOriginChoice choice = ServiceOrigin::choose(
        {QStringList{QStringLiteral("quillane")} + c.arguments, c.environment, file, kCompiled});
    EXPECT_EQ(choice.origin, c.origin);
    EXPECT_EQ(choice.source, c.source == QLatin1String("file") ? file : c.source);
    EXPECT_EQ(choice.accepted(), c.accepted) << choice.error.toStdString();
    // A refusal names where the address came from, so the user can mend it.
    if (!c.accepted) {
        EXPECT_TRUE(choice.error.contains(choice.source)) << choice.error.toStdString();
    }
}

// Each source has a host of its own, so the chosen origin alone tells which source won.
const QString kArgument = QStringLiteral("https://argument.example");
const QString kVariable = QStringLiteral("https://variable.example");
const QString kFile = QStringLiteral("service-origin=https://file.example\n");

INSTANTIATE_TEST_SUITE_P(
    Sources, OriginPrecedenceTest,
    ::testing::Values(
        PrecedenceCase{"NothingGiven", {}, std::nullopt, std::nullopt, kCompiled, "build", true},
        PrecedenceCase{"Argument",
                       {"--service-origin", kArgument},
                       kVariable,
                       kFile,
                       kArgument,
                       "--service-origin",
                       true},
        PrecedenceCase{"ArgumentWithEquals",
                       {"--service-origin=" + kArgument},
                       std::nullopt,
                       std::nullopt,
                       kArgument,
                       "--service-origin",
                       true},
        PrecedenceCase{"LastArgumentWins",
                       {"--service-origin", "http://10.0.0.5", "--service-origin", kArgument},
                       std::nullopt,
                       std::nullopt,
                       kArgument,
                       "--service-origin",
                       true},
        PrecedenceCase{
            "VariableOverFile", {}, kVariable, kFile, kVariable, "VELQUOR_SERVICE_ORIGIN", true},
        PrecedenceCase{
            "EmptyVariableIsUnset", {}, QString(), kFile, "https://file.example", "file", true},
        PrecedenceCase{"File", {}, std::nullopt, kFile, "https://file.example", "file", true},
        PrecedenceCase{"FileInASection",
                       {},
                       std::nullopt,
                       "[General]\nservice-origin = https://file.example\n",
                       "https://file.example",
                       "file",
                       true},
        PrecedenceCase{
            "FileWithoutTheKey", {}, std::nullopt, "other=1\n", kCompiled, "build", true},
        // A refused override never falls back: the user asked for that address.
        PrecedenceCase{"RefusedArgumentDoesNotFallBack",
                       {"--service-origin", "http://velquor.example"},
                       kVariable,
                       kFile,
                       "http://velquor.example",
                       "--service-origin",
                       false},
        PrecedenceCase{"ArgumentWithoutValue",
                       {"--service-origin"},
                       kVariable,
                       std::nullopt,
                       QString(),
                       "--service-origin",
                       false},
        PrecedenceCase{"RefusedVariable",
                       {},
                       "http://192.168.1.2:8787",
                       kFile,
                       "http://192.168.1.2:8787",
                       "VELQUOR_SERVICE_ORIGIN",
                       false},
        PrecedenceCase{"RefusedFile",
                       {},
                       std::nullopt,
                       "service-origin=https://file.example/api\n",
                       "https://file.example/api",
                       "file",
                       false}),
    [](const ::testing::TestParamInfo<PrecedenceCase> &info) { return info.param.name; });

TEST(ServiceOriginChoiceTest, LoopbackIsPlainHttpToThisMachine) {
    // The extra parentheses are needed because the preprocessor would otherwise split the braces
    // at their commas into several macro arguments.
    EXPECT_TRUE(
        (ServiceOriginChoice{QStringLiteral("http://127.0.0.1:8787"), {}, {}}).isLoopback());
    EXPECT_TRUE(
        (ServiceOriginChoice{QStringLiteral("http://localhost:8787"), {}, {}}).isLoopback());
    // The host is this machine, but the scheme is https, so it does not count.
    EXPECT_FALSE((ServiceOriginChoice{QStringLiteral("https://localhost"), {}, {}}).isLoopback());
    EXPECT_FALSE(
        (ServiceOriginChoice{QStringLiteral("https://velquor.example"), {}, {}}).isLoopback());
}

}  // namespace
