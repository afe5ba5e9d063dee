/*
 * Checks how streamed speech results are turned into interviewer questions, from plain text rules
 * up to the two classes that keep state. The free functions that normalise, merge, time and
 * compare text are run from tables of cases. Events then go into a SpeechTurnAssembler, which
 * hands out a turn on an utterance end or on finish(). It also remembers a turn finished from
 * interim text, so that a later result about the same speech can name the text it revises. The
 * InterviewerQuestionBuffer joins such turns into one question through add() and swaps a revised
 * turn through revise().
 */
#include "src/services/speech_turn_assembler.h"
#include "src/services/interviewer_question_buffer.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The values fill the event in order: text, final, speech-final, utterance-end, confidence and,
// when given, the start in seconds.
SpeechRecognitionEvent interim(const QString &text) {
    return {text, false, false, false, std::nullopt};
}
// A final segment is accepted text, but by default it does not say that the speaker has stopped,
// so the turn stays open.
SpeechRecognitionEvent finalSegment(const QString &text,
                                    std::optional<double> confidence = std::nullopt,
                                    bool speechFinal = false) {
    return {text, true, speechFinal, false, confidence};
}
// The end marker carries no words; its flag alone closes the turn.
SpeechRecognitionEvent utteranceEnd() {
    return {QString(), false, false, true, std::nullopt};
}
// A result about the speech that began `start` seconds into the stream.
SpeechRecognitionEvent at(double start, const QString &text, bool isFinal) {
    // One argument sets both the final and the speech-final flag.
    return {text, isFinal, isFinal, false, std::nullopt, start};
}

}  // namespace

TEST(SpeechText, NormalizeCanonAndSentenceMarks) {
    // The no-break space and the em space count as blanks too: runs shrink to one plain space and
    // the ends are trimmed.
    EXPECT_EQ(speech_text::normalize(QStringLiteral(" \t tell\u00a0me\u2003 about\n")),
              "tell me about");
    // Dots, plus signs and hashes survive because they belong to terms such as node.js, a+b and
    // c#. The comma, ampersand, dash and exclamation mark go, and so does the accented letter,
    // which leaves "caf".
    EXPECT_EQ(speech_text::canon("Node.js, A+B & C# — #1 Café!"), "node.js a+b c# #1 caf");
    EXPECT_TRUE(speech_text::endsWithSentenceMark("Why?"));
    EXPECT_FALSE(speech_text::endsWithSentenceMark("Why? "));
    EXPECT_FALSE(speech_text::endsWithSentenceMark("Why?\n"))
        << "the mark must be the very last character";
}

TEST(MergeTranscriptSegments, Cases) {
    struct Case {
        QStringList segments;
        QString incoming;
        QStringList expected;
    };
    // The result keeps the earlier text as one segment and the new words as another: "one two",
    // "three" plus "four five" gives "one two three", "four five". Words shared at the seam are
    // dropped from the incoming text, so "about your last project" after "tell me about" adds only
    // "your last project". Incoming text that repeats the tail adds nothing, and text that begins
    // with all that is held replaces it.
    const std::vector<Case> cases = {
        {{"tell me about"}, "about your last project", {"tell me about", "your last project"}},
        {{"Tell me"}, "tell me about yourself", {"tell me about yourself"}},
        {{"what is"}, "IS", {"what is"}},
        {{"what is"}, "  ", {"what is"}},
        {{}, "  hello   there ", {"hello there"}},
        {{"one two", "three"}, "four five", {"one two three", "four five"}},
        {{"a b c"}, "c", {"a b c"}},
        // The overlap search has no cap: 14 shared words still merge.
        {{"w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14"},
         "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 end",
         {"w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14 end"}},
        {{"x w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13"},
         "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 end",
         {"x w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13", "end"}},
    };
    for (const auto &c : cases) {
        // The trace names the row, since all rows share a single check.
        SCOPED_TRACE(c.segments.join('|').toStdString() + " + " + c.incoming.toStdString());
        EXPECT_EQ(mergeTranscriptSegments(c.segments, c.incoming), c.expected);
    }
}

TEST(MergeSpeechFragments, Cases) {
    struct Case {
        QString earlier, later, expected;
    };
    // One word more than the search window. The last 12 words run from w2 to w13 and the first 12
    // from w1 to w12, so no overlap of 12 or fewer words matches and nothing is dropped.
    const QString thirteen = "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13";
    // Here the result is one string. When both texts hold the same words, the earlier spelling
    // stays, as with "Tell me about"; when the later text begins with the earlier one and goes on,
    // the later text is taken whole.
    const std::vector<Case> cases = {
        {"", "  Hello   there ", "Hello there"},
        {"Hello there", "", "Hello there"},
        {"Tell me about", "tell me about", "Tell me about"},
        {"tell me about your project", "YOUR PROJECT", "tell me about your project"},
        {"Tell me", "tell me about a project", "tell me about a project"},
        {"Tell me about", "about a project you led", "Tell me about a project you led"},
        {"Tell me about", "a project you led", "Tell me about a project you led"},
        // An overlap of 13 words is beyond the 12-word search, so the texts are joined.
        {"x " + thirteen, thirteen + " end", "x " + thirteen + " " + thirteen + " end"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.earlier.toStdString() + " + " + c.later.toStdString());
        EXPECT_EQ(mergeSpeechFragments(c.earlier, c.later), c.expected);
    }
}

TEST(RecoverDroppedSpeechOpening, Cases) {
    struct Case {
        QString interim, finalText, expected;
    };
    // The interim is used to repair a final that lost its opening. "can you tell me about your
    // last role" has 8 words and its final 5, a gap of three, so the shared "about your last role"
    // joins them and "please" is kept. With a gap of two, 5 words against 3, the final stands as
    // it is even though "d e" overlaps.
    const std::vector<Case> cases = {
        {"so can you walk me through your design", "walk me through your design",
         "so can you walk me through your design"},
        {"can you tell me about your last role", "about your last role please",
         "can you tell me about your last role please"},
        {"", "final words", "final words"},
        {"interim words", "", "interim words"},
        {"tell me", "tell me about it", "tell me about it"},
        // Two words more than the final are not enough to distrust it; three are.
        {"a b c d e", "d e f", "d e f"},
        {"a b c d e f", "e f g", "a b c d e f g"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.interim.toStdString() + " / " + c.finalText.toStdString());
        EXPECT_EQ(recoverDroppedSpeechOpening(c.interim, c.finalText), c.expected);
    }
}

TEST(MergeProviderFinalTranscript, Cases) {
    struct Case {
        QStringList segments;
        QString current, finalText;
        QStringList expected;
    };
    // Each row gives the accepted segments, the text shown so far and the new final. An empty
    // final changes nothing, so the interim "kept more" is not accepted by accident.
    const std::vector<Case> cases = {
        {{}, "", "first words", {"first words"}},
        {{"kept"}, "kept more", "", {"kept"}},
        // The shown text was further along: it becomes the accepted text.
        {{}, "tell me about", "tell me about yourself", {"tell me about yourself"}},
        // The final dropped its first words: the interim's opening is recovered.
        {{},
         "so can you walk me through your design",
         "walk me through your design",
         {"so can you walk me through your design"}},
        // A new final after accepted segments continues them.
        {{"Tell me about"},
         "Tell me about your",
         "your last project",
         {"Tell me about", "your last project"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.current.toStdString() + " / " + c.finalText.toStdString());
        EXPECT_EQ(mergeProviderFinalTranscript(c.segments, c.current, c.finalText), c.expected);
    }
}

TEST(UtteranceSilenceDelay, Table) {
    struct Case {
        QString text;
        bool isFinal, speechFinal;
        toolkit::Milliseconds delay;
    };
    // The wait shrinks as the signs of an ending grow. The same question about scaling waits 150
    // ms with a question mark and speech-final, 600 ms as a plain final without the mark, and 800
    // ms as interim text. Very short texts and texts that break off, such as "the design of the",
    // get the longest wait of their group.
    const std::vector<Case> cases = {
        {"Why?", false, true, 500ms},
        {"How would you scale this service?", false, true, 150ms},
        {"How would you scale this service today", false, true, 300ms},
        {"Tell me about the design of the", false, true, 500ms},
        {"How would you scale this service", true, false, 600ms},
        {"How would you scale this service?", true, false, 500ms},
        {"How would you scale this service", false, false, 800ms},
        {"Describe it", true, false, 800ms},
        {"Tell me about the systems you built with", true, false, 800ms},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(utteranceSilenceDelay(c.text, c.isFinal, c.speechFinal), c.delay);
    }
}

TEST(IsLikelyIncompleteQuestion, Table) {
    // A closing question mark settles it even for one word, so "Why?" is complete. Otherwise a
    // text counts as unfinished when it is empty, has as few as three words, or ends in a comma, a
    // dash or a word that calls for more: "Tell me what you would" has five words and still is.
    const std::vector<std::pair<QString, bool>> cases = {
        {"Tell me about the", true},
        {"and then,", true},
        {"Describe your biggest project challenge", false},
        {"Why?", false},
        {"", true},
        {"Walk me through your design —", true},
        {"What would you do differently", false},
        {"Tell me what you would", true},
        {"Three short words", true},
        {"Describe the theory behind themes", false},  // "the" only as a whole word
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(isLikelyIncompleteQuestion(text), expected) << text.toStdString();
}

TEST(ShouldExtendUtteranceEndpoint, Table) {
    // The flag forces an extension even when the text has not changed. Without it the two texts
    // are compared with outer blanks ignored, and a difference means that more was said in the
    // meantime.
    EXPECT_TRUE(shouldExtendUtteranceEndpoint("same", "same", true));
    EXPECT_FALSE(shouldExtendUtteranceEndpoint("same ", " same", false));
    EXPECT_TRUE(shouldExtendUtteranceEndpoint("same", "same more", false));
}

TEST(QuestionComparison, SameQuestionAndExtension) {
    // Only telling words count, not "What is", "Explain" or "please". This pair shares
    // "dependency" and "injection", which is enough; the React and Kafka pair shares just the
    // frame "How do you".
    EXPECT_TRUE(likelySameInterviewerQuestion("What is dependency injection?",
                                              "Explain dependency injection please"));
    EXPECT_FALSE(likelySameInterviewerQuestion("What is Kubernetes?", "Explain Kubernetes"))
        << "one term is never enough";
    EXPECT_FALSE(likelySameInterviewerQuestion("How do you test React components?",
                                               "How do you deploy Kafka clusters?"));
    EXPECT_TRUE(
        likelySameInterviewerQuestion("How would you design a rate limiter for an API gateway?",
                                      "Design a rate limiter for the API gateway"));

    struct Case {
        QString earlier, later;
        bool extension;
    };
    // There are several ways to be an extension: the later text continues the earlier, repeats its
    // tail, completes a sentence that broke off, or asks the same thing in other words. An empty
    // earlier text gives false, although isLikelyIncompleteQuestion calls an empty text
    // incomplete.
    const std::vector<Case> cases = {
        {"Tell me about", "tell me about your last project", true},
        {"Tell me about your last project", "last project", true},
        {"Walk me through the architecture of", "the payments service", true},
        {"What is dependency injection?", "Explain dependency injection please", true},
        {"What is dependency injection?", "How do you handle conflict on a team?", false},
        {"", "anything", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(isQuestionExtension(c.earlier, c.later), c.extension) << c.earlier.toStdString();
    }
}

TEST(SpeechTurnAssembler, InterimFinalAndUtteranceEnd) {
    SpeechTurnAssembler assembler;
    EXPECT_FALSE(assembler.add(interim("tell me")));
    EXPECT_EQ(assembler.text(), "tell me");
    EXPECT_FALSE(assembler.add(interim("tell me about")));
    // A final is accepted without ending the turn, so add() still returns nothing here.
    EXPECT_FALSE(assembler.add(finalSegment("tell me about yourself", 0.9)));
    EXPECT_EQ(assembler.text(), "tell me about yourself");
    EXPECT_FALSE(assembler.add(interim("")));
    EXPECT_EQ(assembler.text(), "tell me about yourself") << "an empty transcript changes nothing";
    // The utterance end hands out the turn and empties the assembler, so a second end marker finds
    // nothing to finish.
    const auto turn = assembler.add(utteranceEnd());
    ASSERT_TRUE(turn);
    EXPECT_EQ(turn->text, "tell me about yourself");
    EXPECT_DOUBLE_EQ(*turn->confidence, 0.9);
    EXPECT_EQ(assembler.text(), "");
    EXPECT_FALSE(assembler.add(utteranceEnd())) << "nothing left to finish";

    // A later interim replaces the earlier one instead of adding to it.
    assembler.add(interim("I think"));
    assembler.add(interim("I thought"));
    EXPECT_EQ(assembler.text(), "I thought");
}

TEST(SpeechTurnAssembler, ConfidenceIsWeightedByWords) {
    SpeechTurnAssembler assembler;
    assembler.add(finalSegment("two words", 0.5));
    assembler.add(finalSegment("and then six more words here", 1.0));
    assembler.add(finalSegment("unscored tail"));
    const auto turn = assembler.finish();
    ASSERT_TRUE(turn);
    EXPECT_EQ(turn->text, "two words and then six more words here unscored tail");
    // Two words at 0.5 and six at 1.0 give (1 + 6) / 8 = 0.875. The two unscored words stay out of
    // the divisor; counting them would give 0.7.
    EXPECT_DOUBLE_EQ(*turn->confidence, 0.875);

    // finish() also makes a turn of text that was never finalised. Such a turn has no score, which
    // is not the same as a score of zero.
    assembler.add(interim("only interim"));
    const auto unscored = assembler.finish();
    ASSERT_TRUE(unscored);
    EXPECT_FALSE(unscored->confidence.has_value());
}

// A speech service that falls behind leaves the silence timer to finish a turn
// from interim text; what it says later about the same speech revises that
// turn rather than following it (the two texts joined read as a question
// asked twice).
TEST(SpeechTurnAssembler, LaterResultsAboutTheSameSpeechReviseATurnFinishedFromInterimText) {
    SpeechTurnAssembler assembler;
    assembler.add(at(2.0, "tell me about a project you'll n n the day", false));
    const auto early = assembler.finish();  // the silence timer
    ASSERT_TRUE(early);
    EXPECT_EQ(early->revises, "");

    // The same start of 2.0 seconds marks this as the same speech, so the new turn names the text
    // of the turn before it, not the first in the chain.
    assembler.add(at(2.0, "tell me about a project you'll n n the biggest", false));
    const auto again = assembler.finish();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->revises, "tell me about a project you'll n n the day");

    assembler.add(at(2.0, "tell me about a project you led and the biggest challenge", true));
    // The final above carries the speech-final flag too, yet the turn is handed out only at the
    // utterance end.
    const auto settled = assembler.add(utteranceEnd());
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->text, "tell me about a project you led and the biggest challenge");
    EXPECT_EQ(settled->revises, "tell me about a project you'll n n the biggest");

    // Settled by a final: the next speech is a turn of its own, even at the
    // same start (a service that counts from each reconnection).
    assembler.add(at(2.0, "and what did you learn", false));
    EXPECT_EQ(assembler.finish()->revises, "");

    struct Case {
        const char *name;
        std::optional<double> firstStart, laterStart;
    };
    // A revision needs a start on both results, and the two must be equal. Each row breaks that in
    // one way: 2.0 against 7.5, none on either, or none on the first.
    for (const Case &c : {Case{"new speech", 2.0, 7.5}, Case{"no start from the service", {}, {}},
                          Case{"start only on the later result", {}, 2.0}}) {
        SCOPED_TRACE(c.name);
        // A new assembler for each row, so that no unsettled turn leaks from one to the next.
        SpeechTurnAssembler fresh;
        fresh.add({"what is your", false, false, false, std::nullopt, c.firstStart});
        ASSERT_TRUE(fresh.finish());
        fresh.add({"greatest strength", true, true, false, std::nullopt, c.laterStart});
        EXPECT_EQ(fresh.finish()->revises, "");
    }

    // A stop in between forgets the unsettled turn.
    assembler.add(at(9.0, "why this role", false));
    assembler.finish();
    assembler.reset();
    // With the same start of 9.0 this would count as a revision, had reset() not come between.
    assembler.add(at(9.0, "why this role exactly", true));
    EXPECT_EQ(assembler.finish()->revises, "");
}

TEST(InterviewerQuestionBuffer, RevisionReplacesTheTurnItRevises) {
    InterviewerQuestionBuffer buffer;
    buffer.add("so", std::nullopt);
    buffer.add("tell me about a project you'll n n the day", std::nullopt);
    // The revised turn is found although its first letter differs in case, and just that part is
    // replaced: the "so" from the turn before stays in front.
    EXPECT_EQ(buffer.revise("Tell me about a project you'll n n the day",
                            "tell me about a project you led and the biggest challenge", 0.8),
              "so tell me about a project you led and the biggest challenge");
    // When the text to revise is not found, the empty result says so and the buffer keeps both its
    // text and its scores.
    EXPECT_EQ(buffer.revise("not what it holds", "anything", 0.1), "");
    EXPECT_EQ(buffer.text, "so tell me about a project you led and the biggest challenge");
    // Only the revision has a score that counts. The two added turns had none, and the 0.1 of the
    // failed revision was not taken in.
    EXPECT_DOUBLE_EQ(*buffer.finish()->confidence, 0.8);
}

TEST(InterviewerQuestionBuffer, MergesTurnsAndAveragesConfidence) {
    InterviewerQuestionBuffer buffer;
    // A blank turn is ignored together with its score.
    EXPECT_EQ(buffer.add("  ", 0.1), "");
    EXPECT_EQ(buffer.add("Tell me about", 0.6), "Tell me about");
    EXPECT_EQ(buffer.add("a project you led", std::nullopt), "Tell me about a project you led");
    EXPECT_EQ(buffer.add("you led and its hardest bug", 1.0),
              "Tell me about a project you led and its hardest bug");
    const auto turn = buffer.finish();
    ASSERT_TRUE(turn);
    // The mean is taken over scored turns, (0.6 + 1.0) / 2 = 0.8. It is not weighted by words as
    // in the assembler, which would give about 0.87 for three words and six.
    EXPECT_DOUBLE_EQ(*turn->confidence, 0.8);
    EXPECT_FALSE(buffer.finish());
}
