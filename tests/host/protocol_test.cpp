/*
 * Feeds hand-built values to the protocol decoders and checks what comes out when an entry is
 * missing, has the wrong type or is unknown. Depending on the decoder, such input gives no result,
 * an empty field or a default kind. Most tests also pass an encoder's output back through its
 * decoder, so the two sides cannot drift apart unnoticed.
 */
#include "protocol/desktop_audio_protocol.h"
#include "protocol/file_channel_protocol.h"

#include <gtest/gtest.h>

using toolkit::Value;
using toolkit::ValueList;
using toolkit::ValueMap;
namespace audio = protocol::desktop_audio;
namespace files = protocol::file_channel;

// What the host reads from the application's argument maps: the decoders
// decide what a malformed or partial call means, so their edges are tested
// here; the names and shapes themselves are tested on the wire by the host's
// and the application's channel tests.

TEST(DesktopAudioProtocol, StartArgumentsAskForEveryApplicationUnlessAnIdentifierIsNamed) {
    // An empty name counts as none, the number 7 is not turned into text, and a bare string is not
    // taken for the identifier because it is not under its key in a map.
    const std::vector<std::pair<Value, std::optional<QString>>> cases{
        {Value(), std::nullopt},
        {ValueMap{}, std::nullopt},
        {ValueMap{{"bundleIdentifier", ""}}, std::nullopt},
        {ValueMap{{"bundleIdentifier", 7}}, std::nullopt},
        {Value("us.zoom.xos"), std::nullopt},
        {ValueMap{{"bundleIdentifier", "us.zoom.xos"}}, QStringLiteral("us.zoom.xos")},
    };
    for (const auto &[arguments, expected] : cases) {
        SCOPED_TRACE(arguments.describe().toStdString());
        EXPECT_EQ(audio::StartArguments::decode(arguments).bundleIdentifier, expected);
        // The round trip covers the absent identifier too: encoding std::nullopt must not come
        // back as an empty string.
        EXPECT_EQ(audio::StartArguments::decode(audio::StartArguments{expected}.encode())
                      .bundleIdentifier,
                  expected)
            << "what the application sends, the host reads back";
    }
}

TEST(DesktopAudioProtocol, ResizeArgumentsNeedTwoNumbers) {
    EXPECT_FALSE(audio::ResizeArguments::decode(Value()));
    EXPECT_FALSE(audio::ResizeArguments::decode(ValueMap{{"dx", 3.0}}));
    // The text "3" is not parsed as a number, and one bad entry rejects the pair even though dy is
    // valid.
    EXPECT_FALSE(audio::ResizeArguments::decode(ValueMap{{"dx", "3"}, {"dy", 1.0}}));
    const auto delta = audio::ResizeArguments::decode(audio::ResizeArguments{-4.5, 2}.encode());
    ASSERT_TRUE(delta);
    // Exact comparison works because -4.5 and 2 have exact binary representations.
    EXPECT_EQ(delta->dx, -4.5);
    EXPECT_EQ(delta->dy, 2.0);
    EXPECT_TRUE(audio::ResizeArguments::decode(ValueMap{{"dx", 1}, {"dy", 2}}))
        << "whole numbers are numbers";
}

TEST(DesktopAudioProtocol, OnlyMicrophoneOpensTheMicrophonePane) {
    struct Case {
        Value argument;
        audio::PermissionKind kind;
        QString text;
    };
    // Kind and text part ways for an unknown name: "camera" falls back to the screenAudio kind but
    // keeps its own text. Arguments that are not text, such as null or true, get the fallback for
    // both.
    const std::vector<Case> cases{
        {Value("microphone"), audio::PermissionKind::microphone, "microphone"},
        {Value("screenAudio"), audio::PermissionKind::screenAudio, "screenAudio"},
        {Value("camera"), audio::PermissionKind::screenAudio, "camera"},
        {Value(), audio::PermissionKind::screenAudio, "screenAudio"},
        {Value(true), audio::PermissionKind::screenAudio, "screenAudio"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.argument.describe().toStdString());
        EXPECT_EQ(audio::decodePermissionKind(c.argument), c.kind);
        EXPECT_EQ(audio::permissionKindText(c.argument), c.text);
    }
    // Checked with microphone because screenAudio is also the fallback, so a broken encoding of it
    // would still decode to the expected kind.
    EXPECT_EQ(
        audio::decodePermissionKind(audio::encodePermissionKind(audio::PermissionKind::microphone)),
        audio::PermissionKind::microphone);
}

TEST(DesktopAudioProtocol, EventsOfAnUnknownKindHaveNoKind) {
    EXPECT_EQ(audio::eventKind(audio::statusEvent("x")), audio::EventKind::status);
    EXPECT_EQ(audio::eventKind(audio::overlayActionEvent("endSession")),
              audio::EventKind::overlayAction);
    EXPECT_EQ(audio::eventKind(audio::diagnosticEvent({})), audio::EventKind::diagnostic);
    // The kind comes from the "type" entry: an unknown type gives none, and neither does a map
    // that has a channel but no type.
    EXPECT_EQ(audio::eventKind(ValueMap{{"type", "sparkle"}}), std::nullopt);
    EXPECT_EQ(audio::eventKind(ValueMap{{"channel", "interviewer"}}), std::nullopt);
    EXPECT_EQ(audio::audioChannel(Value("Interviewer")), std::nullopt) << "names are exact";
}

// The two fields are treated differently: without text content the whole call is refused, while a
// missing or unusable file name merely leaves fileName empty.
TEST(FileChannelProtocol, SaveTextFileNeedsTextContentAndSuggestsANameOnlyIfOneIsGiven) {
    EXPECT_FALSE(files::SaveTextFileArguments::decode(Value()));
    EXPECT_FALSE(files::SaveTextFileArguments::decode(ValueMap{{"fileName", "a.json"}}));
    EXPECT_FALSE(files::SaveTextFileArguments::decode(ValueMap{{"content", 3}}));
    const auto unnamed = files::SaveTextFileArguments::decode(ValueMap{{"content", "{}"}});
    // Asserted rather than expected, since the next line dereferences the optional.
    ASSERT_TRUE(unnamed);
    EXPECT_TRUE(unnamed->fileName.isEmpty());
    const auto numbered =
        files::SaveTextFileArguments::decode(ValueMap{{"fileName", 12}, {"content", "{}"}});
    ASSERT_TRUE(numbered);
    EXPECT_TRUE(numbered->fileName.isEmpty()) << "a name that is not text suggests none";
    // The content holds quotes and braces of its own, which must come back unchanged as {"a":1}.
    const auto both = files::SaveTextFileArguments::decode(
        files::SaveTextFileArguments{"export.json", "{\"a\":1}"}.encode());
    ASSERT_TRUE(both);
    EXPECT_EQ(both->fileName, "export.json");
    EXPECT_EQ(both->content, "{\"a\":1}");
}
