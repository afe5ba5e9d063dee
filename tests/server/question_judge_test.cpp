#include "answering/question_judge.h"
#include "answering/question_model.h"
#include "domain/recent_turns.h"
#include "question_corpus.h"
#include "server_fixture.h"
#include "support/event_loop.h"
#include "support/loopback_backend.h"
#include "support/virtual_clock.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cctype>
#include <iostream>
#include <map>
#include <string>

namespace servertest {
namespace {

using namespace std::chrono_literals;

struct JudgeCase {
    const char *text;
    bool isQuestion;
    bool shouldAnswer;
};

// Failures show the turn rather than the case's bytes.
void PrintTo(const JudgeCase &c, std::ostream *out) {
    *out << '"' << c.text << '"';
}

// Test names are the turn's words run together ("WhatIsYourGreatestStrength"),
// which gtest and CTest accept; a turn without words is named by its place.
std::string caseName(const ::testing::TestParamInfo<JudgeCase> &info) {
    std::string name;
    bool wordStart = true;
    for (const char *at = info.param.text; *at; ++at) {
        const auto c = static_cast<unsigned char>(*at);
        if (c == '\'') continue;
        if (!std::isalnum(c)) {
            wordStart = true;
            continue;
        }
        name += wordStart ? char(std::toupper(c)) : char(c);
        wordStart = false;
    }
    return name.empty() ? "NoWords" + std::to_string(info.index) : name;
}

// The rules alone: they settle meeting talk on their own and their cues feed
// the model, so their distinctions are kept here; the judge as a whole, model
// included, is measured on the corpus below.
class QuestionJudgeTable : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(QuestionJudgeTable, Judges) {
    const auto &c = GetParam();
    const auto verdict = server::QuestionJudge::judge(QString::fromUtf8(c.text), nullptr);
    EXPECT_EQ(verdict.isQuestion, c.isQuestion) << c.text << " — " << qPrintable(verdict.reason);
    EXPECT_EQ(verdict.shouldAnswer, c.shouldAnswer)
        << c.text << " — " << qPrintable(verdict.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuestionJudgeTable,
    ::testing::Values(
        // Requests, with and without a question mark, as speech recognition gives them.
        JudgeCase{"tell me about a project you led and the biggest challenge you faced", true,
                  true},
        JudgeCase{"So, walk me through your resume", true, true},
        JudgeCase{"Describe a time you disagreed with your manager.", true, true},
        JudgeCase{"explain how a hash map works", true, true},
        JudgeCase{"how would you design a rate limiter", true, true},
        JudgeCase{"okay um give me an example of a conflict on your team", true, true},
        JudgeCase{"Thank you. Now tell me about your experience with Kubernetes", true, true},
        // Interrogatives and question marks.
        JudgeCase{"What is your greatest strength?", true, true},
        JudgeCase{"why do you want to work here", true, true},
        JudgeCase{"Have you ever worked with distributed systems", true, true},
        JudgeCase{"Your biggest weakness?", true, true},
        JudgeCase{"how are you going to scale this service", true, true},
        // The auxiliary dropped, as speech often has it; "ever" with no
        // participle after it is not a question.
        JudgeCase{"ever had to let someone go", true, true},
        JudgeCase{"you been on call before", true, true},
        JudgeCase{"anything you'd do differently looking back", true, true},
        JudgeCase{"any reason you left after a year", true, true},
        JudgeCase{"ever since the merger it has been busy", false, false},
        // A question after logistics, and logistics after a question's words.
        JudgeCase{"can you hear me now? great. so what drew you to this role", true, true},
        JudgeCase{"what time zone are you in again", true, false},
        JudgeCase{"how would you design the login screen", true, true},
        // Meeting chatter and small talk, even as questions.
        JudgeCase{"Can you hear me?", true, false}, JudgeCase{"can you see my screen", true, false},
        JudgeCase{"Thank you", false, false}, JudgeCase{"thanks so much", false, false},
        JudgeCase{"Let me share my screen", false, false},
        JudgeCase{"How are you doing today?", true, false},
        JudgeCase{"you're on mute", false, false},
        JudgeCase{"Good morning, nice to meet you", false, false},
        JudgeCase{"give me a second", false, false},
        JudgeCase{"have a great rest of your day", false, false},
        JudgeCase{"don't worry about the syntax", false, false},
        // Statements that contain question words, and asides.
        JudgeCase{"that's what we're looking for, someone who owns things", false, false},
        JudgeCase{"here's how we work, we pair a lot", false, false},
        JudgeCase{"i'd describe the culture as pretty collaborative", false, false},
        JudgeCase{"that's the fun part of the job, right", true, false},
        JudgeCase{"We use Python and Go on our team.", false, false},
        JudgeCase{"Great, that makes sense.", false, false}, JudgeCase{"Why?", true, false},
        JudgeCase{"", false, false}, JudgeCase{"   ", false, false},
        JudgeCase{"um uh", false, false}),
    caseName);

// Meeting talk is told apart by who is asked to do what, not by its words:
// the same words in a question about the candidate's work or a design still
// get an answer, and the call's own business gets none.
INSTANTIATE_TEST_SUITE_P(
    MeetingOrWork, QuestionJudgeTable,
    ::testing::Values(
        // "we" asked leave for the call, and "we" in a design question.
        JudgeCase{"can we take five", true, false}, JudgeCase{"shall we move on", true, false},
        JudgeCase{"okay are we good to start", true, false},
        JudgeCase{"can we do better than quadratic time here", true, true},
        JudgeCase{"could we use a heap here instead", true, true},
        // Leave for the interviewer's side, and a hypothetical about a system.
        JudgeCase{"is it fine with you if we record", true, false},
        JudgeCase{"do you mind if i take a few notes while you talk", true, false},
        JudgeCase{"would it be a problem if the cache went down", true, true},
        // Leave to ask is the question itself.
        JudgeCase{"is it okay if i ask about your salary expectations", true, true},
        JudgeCase{"can i ask why you left after a year", true, true},
        // A hand with the call, and the same verbs about code.
        JudgeCase{"could you make it a bit bigger", true, false},
        JudgeCase{"can you try leaving and rejoining the call", true, false},
        JudgeCase{"can you give me one second", true, false},
        JudgeCase{"can you turn the recursion into a loop", true, true},
        JudgeCase{"give me a thirty second pitch for your last product", true, true},
        // Seeing and hearing the call, and seeing a problem or oneself.
        JudgeCase{"can you see what i’m typing", true, false},
        JudgeCase{"do you see any problem with this approach", true, true},
        JudgeCase{"can you see yourself staying here long term", true, true},
        JudgeCase{"were you able to log into the coding environment", true, false},
        JudgeCase{"were you able to get the team on board", true, true},
        // Call words as the topic of the candidate's work.
        JudgeCase{"um have you built anything with audio processing before", true, true},
        JudgeCase{"how would you design the link preview feature for a chat app", true, true},
        JudgeCase{"describe how you'd set up screen sharing in a video conferencing app", true,
                  true},
        JudgeCase{"sorry is there a delay on your end", true, false},
        JudgeCase{"how was the testing done on your side", true, true},
        // Asides said of everyone, and a question to the candidate about everyone.
        JudgeCase{"isn't that just how startups work", true, false},
        JudgeCase{"wouldn't a queue be simpler there", true, true},
        JudgeCase{"what would you do if nobody reviewed your code", true, true},
        JudgeCase{"you can't make everyone happy can you", true, false},
        JudgeCase{"you've shipped mobile apps before, have you", true, true},
        JudgeCase{"in what way has your role changed since you joined", true, true}),
    caseName);

// Forms that look alike on the surface, each beside its look-alike: the
// distinction is what the rule is for.
INSTANTIATE_TEST_SUITE_P(
    LookAlikes, QuestionJudgeTable,
    ::testing::Values(
        // Asked without inversion, and a statement that goes on to say what.
        JudgeCase{"what you check first when an agent stops sending metrics", true, true},
        JudgeCase{"how you would check if the port is open from their server", true, true},
        JudgeCase{"what you'd be doing day to day is mostly second line support", false, false},
        // Two-word follow-ups, and two words that ask nothing.
        JudgeCase{"why sales", true, true}, JudgeCase{"salary expectations?", true, true},
        JudgeCase{"got it", false, false},
        // Agreement checked with a statement, and leave asked with one.
        JudgeCase{"so you're okay with the travel", true, true},
        JudgeCase{"you're okay with me recording this", false, false},
        // Wishes with the subject dropped, an adverb inside, or someone else's.
        JudgeCase{"keen to hear what you'd put on the specials board", true, true},
        JudgeCase{"i'd be really interested to hear what a good lesson looks like to you", true,
                  true},
        JudgeCase{"mr lynch would like to hear how you'd handle a disruptive class", true, true},
        // A question about the job answered at once, and one about the design.
        JudgeCase{"is there a pension yeah the council matches up to six percent", true, false},
        JudgeCase{"what's the team size it's about twelve now", true, false},
        JudgeCase{"how well does that scale when the table has a billion rows", true, true},
        // Asides across the sentence, whatever cue they hold.
        JudgeCase{"you'd think someone would have fixed that by now wouldn't you", true, false},
        JudgeCase{"hmm what was the other thing i wanted to ask", true, false},
        JudgeCase{"i wanted to ask about your notice period", true, true},
        // Text read off the sheet, and the call's timing.
        JudgeCase{"the prompt on my sheet is describe a time you went above and beyond", false,
                  false},
        JudgeCase{"did the project ship on time", true, true},
        JudgeCase{"what's the toughest call you've had to make at work", true, true},
        JudgeCase{"i'll call you tomorrow with the outcome", false, false},
        // The candidate's own question said back and answered, and a question
        // that asks for a yes or a no.
        JudgeCase{"would you be on call, yes but only one weekend a month", true, false},
        JudgeCase{"would you be happy to be on call, yes or no", true, true},
        // Small talk in its contracted and run-on forms, and a question about
        // the weekend's work.
        JudgeCase{"how've you been since we last spoke", true, false},
        JudgeCase{"how'd your weekend go", true, false},
        JudgeCase{"what's new with you", true, false},
        JudgeCase{"how did the weekend release go for the team", true, true},
        // Sound-alikes the recogniser writes: the neighbours tell which was meant.
        JudgeCase{"i was wondering weather you've used tableau", true, true},
        JudgeCase{"how's the whether over there", true, false},
        JudgeCase{"did you have a good weak end", true, false}),
    caseName);

// The forms of hurried, non-native and role-playing interviewers, each beside
// the look-alike the rule must leave alone.
INSTANTIATE_TEST_SUITE_P(
    InterviewersOfEveryTrade, QuestionJudgeTable,
    ::testing::Values(
        // A topic with no verb, and the same words as a statement.
        JudgeCase{"hardest part of that job", true, true},
        JudgeCase{"the hardest part is the paperwork", false, false},
        JudgeCase{"postgres or mysql", true, true}, JudgeCase{"more or less", false, false},
        JudgeCase{"tea or coffee", true, false},
        // Statements that expect the candidate to confirm, and statements.
        JudgeCase{"so you've done a lot of night shifts by the sound of it", true, true},
        JudgeCase{"i'd imagine you've handled plenty of complaints", true, true},
        JudgeCase{"i imagine the drive was long", false, false},
        JudgeCase{"so the whole budget was yours", true, true},
        JudgeCase{"the decision was mine in the end", false, false},
        JudgeCase{"so you'd just roll it back and cross your fingers", true, true},
        JudgeCase{"you would be reporting to the ward manager", false, false},
        // Non-native phrasing, and a statement with the same opening.
        JudgeCase{"you are having experience in forklifts also", true, true},
        JudgeCase{"why you are wanting to leave present company", true, true},
        JudgeCase{"what you are doing here is mostly second line support", false, false},
        // Screening after the fact it asks about, and the same words said of others.
        JudgeCase{"the role has weekend shifts twice a month, would that be a problem for you",
                  true, true},
        JudgeCase{"that would be a problem for most people", false, false},
        // Role play and live tasks, and the call's own business.
        JudgeCase{"pretend i'm a patient refusing my medication, go ahead", true, true},
        JudgeCase{"go ahead and sketch the circuit and think aloud while you do it", true, true},
        JudgeCase{"go ahead and share your screen", false, false},
        // The interviewer asking themselves, and asking the candidate.
        JudgeCase{"what would i have done? probably the same, honestly", true, false},
        JudgeCase{"what would i see if i looked at your last appraisal", true, true},
        // A question quoted in a story, and the candidate's words quoted back.
        JudgeCase{"my first manager always asked how do you know it's done if nobody checked",
                  false, false},
        JudgeCase{"you said you led the team, how big was it", true, true},
        // A comprehension check, and the same words put to the candidate.
        JudgeCase{"is that clear", true, false}, JudgeCase{"hope that answers it", false, false},
        JudgeCase{"does that make sense as a way to split the work or would you do it differently",
                  true, true},
        JudgeCase{"is that clear what the role involves", true, false},
        JudgeCase{"is it clear to you what went wrong in that audit", true, true},
        // The thing asked about, closed by the candidate's verb or named in a
        // few words, and the remarks and headings of the same shape.
        JudgeCase{"stock control system you used", true, true},
        JudgeCase{"whatever you prefer", false, false},
        JudgeCase{"your biggest achievement in sales", true, true},
        JudgeCase{"section three, teamwork and communication", false, false},
        JudgeCase{"why this hotel", true, true},
        JudgeCase{"why this matters is the margin", false, false},
        // The listener, the auxiliary or the preposition a speaker of another
        // language drops or changes, and a statement of the same words.
        JudgeCase{"kindly tell about your experience in warehouse operations", true, true},
        JudgeCase{"let me tell about the shifts first", false, false},
        JudgeCase{"dyou have any questions for us", true, true},
        JudgeCase{"you are comfortable for night shift", true, true},
        JudgeCase{"any issue with working in rotational shift", true, true},
        JudgeCase{"any issues, just give me a shout", false, false},
        // A guess about the candidate for them to confirm, and one about the day.
        JudgeCase{"i'm guessing you've done a fair bit of night driving", true, true},
        JudgeCase{"i'm guessing the traffic was bad", false, false},
        JudgeCase{"you've got your own tools i assume", true, true},
        JudgeCase{"correct me if i'm wrong but you haven't managed a team before", true, true},
        JudgeCase{"the job involves lifting up to twenty kilos, is that going to be okay for you",
                  true, true},
        JudgeCase{"imagine i'm a parent who's angry about their child's grades, go", true, true},
        JudgeCase{"i imagine i'm not the first to ask", false, false},
        // A scenario told of someone for the candidate to handle, and a
        // question read off the sheet; a saying quoted in a story, and a
        // question about it.
        JudgeCase{"a guest says their room wasn't cleaned and they're checking out in an hour "
                  "what do you do",
                  true, true},
        JudgeCase{"the question says what would you do if a guest complained", false, false},
        JudgeCase{"my old head of department used to say what's the one thing they'll remember",
                  false, false},
        JudgeCase{"what would your old head of department say about you", true, true},
        // A task announced for later, and the interviewer answering their own
        // question with a "no but".
        JudgeCase{"in a moment i'm going to ask you to describe a difficult case", false, false},
        JudgeCase{"describe a difficult case", true, true},
        JudgeCase{"is it perfect no but it's a lot better than it was", true, false},
        JudgeCase{"is it perfect or would you change something", true, true},
        // A yes/no question without its inversion or its auxiliary, and
        // praise and remarks of the same shape.
        JudgeCase{"you are married", true, true},
        JudgeCase{"you have done any certification in tally", true, true},
        JudgeCase{"you have done really well today", false, false},
        JudgeCase{"done any care work", true, true},
        JudgeCase{"worked out fine in the end", false, false},
        JudgeCase{"ever driven a seven and a half tonne", true, true},
        // The wh-word at the end of the case it asks about, and embedded.
        JudgeCase{"if you have two urgent tickets and only you are online what you do", true, true},
        JudgeCase{"it depends on what you do", false, false},
        JudgeCase{"your notice period is how much", true, true},
        JudgeCase{"why this company and not one of the big four", true, true},
        // A need to know, and the interviewer's own need.
        JudgeCase{"i need to understand your salary expectations", true, true},
        JudgeCase{"i need to get going soon", false, false},
        // The candidate's words summed up for them to confirm, and a truism.
        JudgeCase{"so mostly ecommerce then right", true, true},
        JudgeCase{"so that's always the way right", true, false},
        // The shift pattern screened with the auxiliary dropped, and the
        // interviewer's own offer.
        JudgeCase{"nights ok for you", true, true}, JudgeCase{"happy to do overtime", true, true},
        JudgeCase{"happy to answer any questions", false, false}),
    caseName);

// One interviewer turn after the candidate's question, after the candidate's
// answer and at the start of the call (or after the interviewer's own words).
struct ContextCase {
    const char *before;  // "candidate: …", "interviewer: …" or "" for none
    const char *text;
    bool shouldAnswer;
};

void PrintTo(const ContextCase &c, std::ostream *out) {
    *out << '"' << c.text << "\" after \"" << c.before << '"';
}

class QuestionJudgeContext : public ::testing::TestWithParam<ContextCase> {};

// The judge as the server runs it, model included: the context changes what
// the model is asked as well as what the rules settle.
TEST_P(QuestionJudgeContext, Judges) {
    const auto &c = GetParam();
    const QString before = QString::fromUtf8(c.before);
    server::TurnsBefore turns;
    for (const auto &[prefix, speaker] :
         {std::pair{QStringLiteral("candidate: "), server::Speaker::Candidate},
          std::pair{QStringLiteral("interviewer: "), server::Speaker::Interviewer}}) {
        if (before.startsWith(prefix)) turns.append({speaker, before.mid(prefix.size())});
    }
    ASSERT_EQ(turns.isEmpty(), before.isEmpty()) << c.before;
    const auto verdict = server::QuestionJudge::judge(QString::fromUtf8(c.text), turns);
    EXPECT_EQ(verdict.shouldAnswer, c.shouldAnswer)
        << c.text << " after " << c.before << " — " << qPrintable(verdict.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuestionJudgeContext,
    ::testing::Values(
        // The interviewer answering the candidate's question; the same words
        // after the candidate's answer or with nothing before are no question
        // either.
        ContextCase{"candidate: how big is the team on the ward?",
                    "oh good question, so right now we're about a dozen nurses", false},
        ContextCase{"candidate: i ran the night rota for two years and cut agency shifts by half",
                    "oh good question, so right now we're about a dozen nurses", false},
        ContextCase{"", "oh good question, so right now we're about a dozen nurses", false},
        // A terse follow-up asks for more of the candidate's story, and only of it.
        ContextCase{"candidate: what does the induction look like?", "and the training", false},
        ContextCase{"candidate: we rebuilt the delivery routes around the new depot and moved "
                    "the early drivers onto them first",
                    "and the training", true},
        ContextCase{"", "and the training", false},
        ContextCase{"candidate: we rebuilt the delivery routes around the new depot and moved "
                    "the early drivers onto them first",
                    "okay great thanks", false},
        // A comprehension check after the interviewer explained asks nothing.
        ContextCase{"interviewer: so the rota is four on four off and you'd rotate between the "
                    "two sites every quarter",
                    "does that make sense", false},
        ContextCase{"candidate: does the rota rotate between the sites?", "does that make sense",
                    false},
        ContextCase{"", "does that make sense", false},
        // A question put to the candidate stays one, whatever came before.
        ContextCase{"candidate: do you want me to go into the team side as well?",
                    "yes please, how many people were you managing there", true},
        ContextCase{"candidate: i managed the store for three years before moving to head office",
                    "yes please, how many people were you managing there", true},
        ContextCase{"", "yes please, how many people were you managing there", true},
        // The candidate's question said back before the interviewer answers
        // it; the same words after the candidate's answer, or to open, ask.
        ContextCase{"candidate: what would you say is the hardest part of the job?",
                    "what's the hardest part of the job", false},
        ContextCase{"candidate: i've been on the tills for two years and i run the stock room on "
                    "saturdays",
                    "what's the hardest part of the job", true},
        ContextCase{"", "what's the hardest part of the job", true},
        ContextCase{"candidate: what would you say is the hardest part of the job?",
                    "what's the hardest part of the job for you", true},
        // The candidate's story said back for them to confirm, after it or not.
        ContextCase{"candidate: i put together the annual budget for the operations division",
                    "so the budget was yours from start to finish", true},
        ContextCase{"", "so the budget was yours from start to finish", true}));

// Recognisers write a contraction with a straight or a typographic
// apostrophe, without one, or as two words; the verdict must not change.
TEST(QuestionJudge, ContractionsJudgeAlikeHoweverTheyAreWritten) {
    const QList<QStringList> spellings{
        {QStringLiteral("what's your biggest strength"),
         QStringLiteral("what\u2019s your biggest strength"),
         QStringLiteral("whats your biggest strength"),
         QStringLiteral("what s your biggest strength")},
        {QStringLiteral("how'd you end up leading that team"),
         QStringLiteral("how\u2019d you end up leading that team"),
         QStringLiteral("how d you end up leading that team")},
        {QStringLiteral("i'm curious how you got into data engineering"),
         QStringLiteral("i\u2019m curious how you got into data engineering"),
         QStringLiteral("im curious how you got into data engineering")},
        {QStringLiteral("you've led a migration before, haven't you"),
         QStringLiteral("you\u2019ve led a migration before, haven\u2019t you"),
         QStringLiteral("youve led a migration before havent you")},
        {QStringLiteral("you're on mute"), QStringLiteral("you\u2019re on mute"),
         QStringLiteral("youre on mute")},
        {QStringLiteral("we're a series b startup focused on payments"),
         QStringLiteral("we\u2019re a series b startup focused on payments")},
    };
    for (const auto &forms : spellings) {
        const auto first = server::QuestionJudge::judge(forms.first());
        for (const auto &form : forms) {
            const auto verdict = server::QuestionJudge::judge(form);
            EXPECT_EQ(verdict.shouldAnswer, first.shouldAnswer) << qPrintable(form);
            EXPECT_EQ(verdict.reason, first.reason) << qPrintable(form);
        }
    }
}

TEST(QuestionJudge, CleansTheQuestion) {
    EXPECT_EQ(
        server::QuestionJudge::judge(QStringLiteral("so okay, what is   your strength")).question,
        QStringLiteral("What is your strength?"));
    EXPECT_EQ(server::QuestionJudge::judge(QStringLiteral("walk me through your resume")).question,
              QStringLiteral("Walk me through your resume."));
    EXPECT_EQ(server::QuestionJudge::judge(QStringLiteral("Why this company?")).question,
              QStringLiteral("Why this company?"));
    EXPECT_EQ(server::QuestionJudge::judge(QStringLiteral("i\u2019d love to hear how you mentor"))
                  .question,
              QStringLiteral("I\u2019d love to hear how you mentor."));
}

// The reason is logged; it names the rule, never what the interviewer said.
TEST(QuestionJudge, ReasonNamesTheRuleNotTheWords) {
    for (const auto *text : {"tell me about zanzibarian pipelines", "can you zanzibar my screen",
                             "zanzibar is where we are based", "who knew zanzibar, right"}) {
        const auto verdict = server::QuestionJudge::judge(QString::fromUtf8(text));
        EXPECT_FALSE(verdict.reason.isEmpty()) << text;
        EXPECT_FALSE(verdict.reason.contains(QStringLiteral("zanzibar"))) << text;
    }
}

// The rules settle meeting talk and too short turns alone; the model decides
// the rest, and its reason keeps the rules' with the features that weighed most.
TEST(QuestionJudge, ModelDecidesOnlyWhatTheRulesDoNotSettle) {
    for (const auto *settled : {"can you hear me", "could you make it a bit bigger", "Why?", ""}) {
        const auto text = QString::fromUtf8(settled);
        EXPECT_TRUE(server::QuestionJudge::features(text).isEmpty()) << settled;
        EXPECT_EQ(server::QuestionJudge::judge(text).reason,
                  server::QuestionJudge::judge(text, nullptr).reason)
            << settled;
    }
    // A clause vetoed only for a word about the call is the model's to weigh,
    // against the high threshold, since the rules would not answer it.
    const auto callWords = QStringLiteral("the link doesn't work can you try the one i sent");
    EXPECT_FALSE(server::QuestionJudge::features(callWords).isEmpty());
    EXPECT_TRUE(server::QuestionJudge::judge(callWords, nullptr).reason.startsWith(u"logistics"));
    EXPECT_FALSE(server::QuestionJudge::judge(callWords).shouldAnswer);
    const auto text = QStringLiteral("how do you keep a remote team aligned");
    const auto features = server::QuestionJudge::features(text);
    EXPECT_TRUE(features.contains(QStringLiteral("cue:wh"))) << qPrintable(features.join(u' '));
    const auto verdict = server::QuestionJudge::judge(text);
    EXPECT_TRUE(verdict.reason.startsWith(QStringLiteral("model: answer (rules: question:")))
        << qPrintable(verdict.reason);
    // A model that answers nothing overrides the rules' answer.
    const server::QuestionModel never({{QStringLiteral("cue:wh"), -1.0}}, -5, 0);
    EXPECT_FALSE(server::QuestionJudge::judge(text, &never).shouldAnswer);
    EXPECT_TRUE(server::QuestionJudge::judge(text, nullptr).shouldAnswer);
}

// The same score is held to the lower threshold where the rules would answer
// and to the higher one where they would not.
TEST(QuestionJudge, ModelWeighsTheRulesVerdictThroughItsThresholds) {
    const auto asked = QStringLiteral("how do you keep a remote team aligned");
    const auto aside = QStringLiteral("we keep the team aligned with a weekly demo");
    ASSERT_TRUE(server::QuestionJudge::judge(asked, nullptr).shouldAnswer);
    ASSERT_FALSE(server::QuestionJudge::judge(aside, nullptr).shouldAnswer);
    // Every turn scores 0: between the two thresholds.
    const server::QuestionModel unsure({{QStringLiteral("w:team"), 0.0}}, 0, 1, -1);
    EXPECT_TRUE(server::QuestionJudge::judge(asked, &unsure).shouldAnswer);
    EXPECT_FALSE(server::QuestionJudge::judge(aside, &unsure).shouldAnswer);
    // Sure either way, the model overrules the rules.
    const server::QuestionModel sureNot({{QStringLiteral("w:team"), -3.0}}, 0, 1, -1);
    EXPECT_FALSE(server::QuestionJudge::judge(asked, &sureNot).shouldAnswer);
    const server::QuestionModel sure({{QStringLiteral("w:team"), 3.0}}, 0, 1, -1);
    EXPECT_TRUE(server::QuestionJudge::judge(aside, &sure).shouldAnswer);
}

TEST(QuestionModel, ReadsWhatItWritesAndRefusesDamagedData) {
    const server::QuestionModel model(
        {{QStringLiteral("w:you"), 1.5}, {QStringLiteral("veto:small talk"), -2.25}}, -0.5, 0.25,
        -1.75);
    const auto read = server::QuestionModel::parse(model.serialize({QStringLiteral("a note")}));
    ASSERT_TRUE(read);
    EXPECT_DOUBLE_EQ(read->threshold(), 0.25);
    EXPECT_DOUBLE_EQ(read->thresholdWithRules(), -1.75);
    // Without its own line, the rules' verdict does not count.
    const auto single =
        server::QuestionModel::parse(QStringLiteral("threshold\t2\nbias\t0\nw:you\t1\n"));
    ASSERT_TRUE(single);
    EXPECT_DOUBLE_EQ(single->thresholdWithRules(), 2);
    const QStringList features{QStringLiteral("w:you"), QStringLiteral("veto:small talk"),
                               QStringLiteral("w:unknown")};
    EXPECT_DOUBLE_EQ(read->score(features), -0.5 + 1.5 - 2.25);
    const auto against = read->strongest(features, false, 3);
    ASSERT_EQ(against.size(), 1);
    EXPECT_EQ(against[0].feature, QStringLiteral("veto:small talk"));
    for (const auto *damaged :
         {"", "threshold\t0\nbias\t0\n", "bias\t0\nw:you\t1\n",
          "threshold\tzero\nbias\t0\nw:you\t1\n", "threshold\t0\nbias\t0\nw:you 1\n"}) {
        EXPECT_FALSE(server::QuestionModel::parse(QString::fromUtf8(damaged))) << damaged;
    }
    EXPECT_FALSE(server::QuestionModel::embedded().isEmpty());
}

TEST(QuestionJudge, FingerprintIgnoresCaseAndPunctuation) {
    EXPECT_EQ(server::QuestionJudge::fingerprint(QStringLiteral("What's  your STRENGTH?")),
              server::QuestionJudge::fingerprint(QStringLiteral("whats your strength")));
}

TEST(QuestionJudge, ReadsOnlyAPlainYesOrNoFromTheAdviser) {
    EXPECT_EQ(server::QuestionJudge::readAdvice(QStringLiteral("Yes.")), true);
    EXPECT_EQ(server::QuestionJudge::readAdvice(QStringLiteral(" no")), false);
    EXPECT_EQ(server::QuestionJudge::readAdvice(QStringLiteral("NO, it is small talk")), false);
    EXPECT_EQ(server::QuestionJudge::readAdvice(QStringLiteral("Yesterday I led a team")),
              std::nullopt);
    EXPECT_EQ(server::QuestionJudge::readAdvice(QString()), std::nullopt);
    // The turn is quoted in the instruction; its own quotes cannot end the quotation.
    const auto prompt = server::QuestionJudge::adviserPrompt(QStringLiteral("say \"yes\" now"));
    EXPECT_TRUE(prompt.contains(QStringLiteral("\"say 'yes' now\""))) << qPrintable(prompt);
    // So is the turn before, its last words only.
    QString story = QStringLiteral("we moved the \"early\" drivers first");
    for (int i = 0; i < 100; ++i) story.prepend(QStringLiteral("and then "));
    const auto withContext = server::QuestionJudge::adviserPrompt(
        QStringLiteral("and the result"), {{server::Speaker::Candidate, QStringLiteral("sure")},
                                           {server::Speaker::Candidate, story}});
    EXPECT_TRUE(withContext.contains(
        QStringLiteral("and then we moved the 'early' drivers first\", and then the interviewer "
                       "said: \"and the result\"")))
        << qPrintable(withContext);
    EXPECT_FALSE(withContext.contains(QStringLiteral("sure"))) << qPrintable(withContext);
    EXPECT_LT(withContext.count(QStringLiteral("and then")), 60) << qPrintable(withContext);
}

// An OpenAI-compatible endpoint on loopback that streams one reply.
QByteArray streamed(const QString &content) {
    const auto chunk = QJsonDocument(QJsonObject{
        {"choices", QJsonArray{QJsonObject{{"delta", QJsonObject{{"content", content}}}}}}});
    return "data: " + chunk.toJson(QJsonDocument::Compact) + "\n\ndata: [DONE]\n\n";
}

testsupport::ScriptedReply adviserReply(const QString &content) {
    return testsupport::ScriptedReply::respond(200, streamed(content),
                                               {{"content-type", "text/event-stream"}});
}

const QString kCompletions = QStringLiteral("/v1/chat/completions");

class QuestionJudgeAdviser : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(backend_.start()); }

    server::QuestionJudge judge() {
        server::QuestionJudge::AdviserSettings settings;
        settings.url = QUrl(backend_.origin().toString() + QStringLiteral("/v1"));
        settings.model = QStringLiteral("judge-model");
        return server::QuestionJudge(std::move(settings), clock_);
    }

    testsupport::LoopbackBackend backend_;
    testsupport::VirtualClock clock_;
};

TEST_F(QuestionJudgeAdviser, SettlesTurnsTheRulesFindAmbiguous) {
    struct Case {
        const char *text;
        const char *advice;
        bool shouldAnswer;
        const char *reason;
    };
    for (const auto &c : {
             // A lone "?", and a tag nobody is addressed by.
             Case{"Your biggest weakness?", "no", false, "adviser: no"},
             Case{"that's the tricky part with caches, isn't it", "Yes.", true, "adviser: yes"},
         }) {
        backend_.setDefault("POST", kCompletions, adviserReply(QString::fromUtf8(c.advice)));
        auto judge = this->judge();
        ASSERT_TRUE(server::QuestionJudge::judge(QString::fromUtf8(c.text)).ambiguous) << c.text;
        const auto verdict = testsupport::await(judge.decide(QString::fromUtf8(c.text)));
        EXPECT_EQ(verdict.shouldAnswer, c.shouldAnswer) << c.text;
        EXPECT_EQ(verdict.reason, QString::fromUtf8(c.reason)) << c.text;
    }
    // A reply that is neither yes nor no leaves the judge's own verdict.
    backend_.setDefault("POST", kCompletions,
                        adviserReply(QStringLiteral("I would say my biggest weakness is")));
    auto judge = this->judge();
    const auto text = QStringLiteral("Your biggest weakness?");
    const auto own = server::QuestionJudge::judge(text);
    const auto verdict = testsupport::await(judge.decide(text));
    EXPECT_EQ(verdict.shouldAnswer, own.shouldAnswer);
    EXPECT_EQ(verdict.reason, own.reason);
    const auto sent = backend_.lastRequest(kCompletions, "POST").json();
    EXPECT_EQ(sent["model"].toString(), QStringLiteral("judge-model"));
}

TEST_F(QuestionJudgeAdviser, ClearTurnsNeverWaitForTheAdviser) {
    backend_.setDefault("POST", kCompletions, testsupport::ScriptedReply::hold());
    auto judge = this->judge();
    for (const auto *text : {"walk me through your resume", "can you hear me", "we use go"}) {
        const auto verdict = testsupport::await(judge.decide(QString::fromUtf8(text)));
        EXPECT_EQ(verdict.reason, server::QuestionJudge::judge(QString::fromUtf8(text)).reason);
    }
    EXPECT_EQ(backend_.requestCount(kCompletions), 0);
}

TEST_F(QuestionJudgeAdviser, FallsBackToTheRulesWhenTheAdviserFails) {
    const auto text = QStringLiteral("Your biggest weakness?");
    const auto rules = server::QuestionJudge::judge(text);

    backend_.setDefault("POST", kCompletions, testsupport::ScriptedReply::respond(500));
    auto failing = judge();
    const auto afterError = testsupport::await(failing.decide(text));
    EXPECT_EQ(afterError.shouldAnswer, rules.shouldAnswer);
    EXPECT_EQ(afterError.reason, rules.reason);

    backend_.setDefault("POST", kCompletions, testsupport::ScriptedReply::drop());
    auto dropping = judge();
    const auto afterDrop = testsupport::await(dropping.decide(text));
    EXPECT_EQ(afterDrop.reason, rules.reason);

    // A stalled adviser: the verdict comes when the time limit passes.
    backend_.clearRequests();
    backend_.setDefault("POST", kCompletions, testsupport::ScriptedReply::hold());
    auto stalled = judge();
    testsupport::Running<server::QuestionJudge::Verdict> deciding(stalled.decide(text));
    ASSERT_TRUE(backend_.waitForRequests(1, 10s, kCompletions));
    EXPECT_FALSE(deciding.done());
    clock_.advance(server::QuestionJudge::AdviserSettings{}.totalTimeout);
    const auto afterStall = deciding.get();
    EXPECT_EQ(afterStall.shouldAnswer, rules.shouldAnswer);
    EXPECT_EQ(afterStall.reason, rules.reason);
    backend_.dropHeld();
}

// The whole labelled corpus through /api/question on the real server.
class QuestionCorpusTest : public ServerTest {
protected:
    QuestionCorpusTest() { inMemoryData_ = true; }
};

TEST_F(QuestionCorpusTest, MeetsTheAimsOnBothParts) {
    // Sessions of a few hundred turns, as a long interview would be: the
    // server looks through a session's earlier answers before composing one.
    // Each is a user's own, since a user's new session pauses the last.
    constexpr qsizetype kTurnsPerSession = 300;
    for (const auto *part : {"tuning", "heldout"}) {
        const auto turns = loadQuestionCorpus(QString::fromLatin1(part));
        ASSERT_FALSE(turns.isEmpty()) << "corpus part " << part << " is missing or damaged";
        int questions = 0, missed = 0, chatter = 0, answered = 0;
        std::map<QString, int> missesByForm;
        QStringList wrong;
        // The held-out part, the one the aims are reported on, goes through
        // /api/question on the real server, each question it answers
        // composed, a few turns in flight at a time. The tuning part only
        // guards the turns the rules were tuned on, so the same judge decides
        // it in-process: through the endpoint the whole corpus took over five
        // minutes in the sanitizer build and starved the tests beside it.
        const bool throughServer = QLatin1String(part) == QLatin1String("heldout");
        std::vector<HttpResult> replies;
        for (qsizetype from = 0; throughServer && from < turns.size(); from += kTurnsPerSession) {
            const auto user =
                signIn(QStringLiteral("corpus%1@example.com").arg(from / kTurnsPerSession));
            const auto session = startResumeSession(user);
            // A turn with a turn before it reaches the server as the client
            // sends them: the candidate's turn recorded, or the interviewer's
            // posted, then the turn itself, alone, so that no other turn
            // comes between. The turns without one go a few at a time: an
            // interviewer's turn before weighs like none.
            std::vector<QJsonObject> bodies;
            int turnNumber = 0;
            const auto flush = [&] {
                if (bodies.empty()) return;
                auto block = postAll(QStringLiteral("/api/question"), bodies, user.accessToken);
                std::move(block.begin(), block.end(), std::back_inserter(replies));
                bodies.clear();
            };
            for (const auto &t : turns.mid(from, kTurnsPerSession)) {
                const auto turnId = [&] { return QStringLiteral("turn_%1").arg(turnNumber++); };
                bodies.push_back({{"sessionId", session},
                                  {"turnId", turnId()},
                                  {"text", t.text},
                                  {"speakerRole", "interviewer"}});
                if (t.before.isEmpty()) continue;
                auto turn = bodies.back();
                bodies.pop_back();
                flush();
                const auto &earlier = t.before.last();
                if (earlier.speaker == server::Speaker::Candidate) {
                    const auto recorded = post(QStringLiteral("/api/session/turn"),
                                               {{"sessionId", session},
                                                {"turnId", turnId()},
                                                {"speaker", "candidate"},
                                                {"text", earlier.text}},
                                               user.accessToken);
                    ASSERT_EQ(recorded.status, 200) << recorded.body.constData();
                    // The client sends the interviewer's turn after holding it
                    // for its continuation.
                    advance(std::chrono::milliseconds(server::RecentTurns::kHeldMs + 100));
                } else {
                    post(QStringLiteral("/api/question"),
                         {{"sessionId", session},
                          {"turnId", turnId()},
                          {"text", earlier.text},
                          {"speakerRole", "interviewer"}},
                         user.accessToken);
                }
                bodies.push_back(turn);
                flush();
            }
            flush();
        }
        for (qsizetype i = 0; i < turns.size(); ++i) {
            const auto &t = turns[i];
            bool answers = false;
            if (throughServer) {
                const auto &reply = replies[std::size_t(i)];
                ASSERT_EQ(reply.status, 200)
                    << t.text.toStdString() << ": " << reply.body.constData();
                answers = reply.json.value(QStringLiteral("shouldAnswer")).toBool();
            } else {
                answers = server::QuestionJudge::judge(t.text, t.before).shouldAnswer;
            }
            if (t.question) {
                ++questions;
            } else {
                ++chatter;
            }
            if (answers != t.question) {
                if (t.question) {
                    ++missed;
                } else {
                    ++answered;
                }
                ++missesByForm[t.form];
                wrong << (t.question ? QStringLiteral("missed ") : QStringLiteral("answered ")) +
                             t.form + QStringLiteral(": ") + t.text;
            }
        }
        const double recall = double(questions - missed) / questions;
        const double falseAnswers = double(answered) / chatter;
        QString forms;
        for (const auto &[form, misses] : missesByForm) {
            forms += QStringLiteral(" %1=%2").arg(form).arg(misses);
        }
        const auto summary =
            QStringLiteral("%1: recall %2/%3 (%4 %), false answers %5/%6 (%7 %), misses by form:%8")
                .arg(QString::fromLatin1(part))
                .arg(questions - missed)
                .arg(questions)
                .arg(recall * 100, 0, 'f', 1)
                .arg(answered)
                .arg(chatter)
                .arg(falseAnswers * 100, 0, 'f', 1)
                .arg(forms.isEmpty() ? QStringLiteral(" none") : forms);
        std::cout << qPrintable(summary) << '\n';
        // Only the tuning part's turns are shown: the held-out part is
        // written blind and stays unread, so its log shows only totals.
        if (!throughServer) {
            for (const auto &line : wrong) std::cout << "  " << qPrintable(line) << '\n';
        }
        // Our aims, on both parts: 97 % recall and at most 2 % of the chatter
        // answered. The held-out part stands at 97.6 % and 1.9 %; what it
        // misses most is questions after a long preamble and the
        // interviewer's own answers.
        EXPECT_GE(recall, 0.97) << qPrintable(summary);
        EXPECT_LE(falseAnswers, 0.02) << qPrintable(summary);
    }
}

// The question route hands the judge the turn before: the candidate's turn
// as recorded, unless the interviewer spoke since or it was recorded while
// the client still held the interviewer's turn.
TEST_F(QuestionCorpusTest, ServerWeighsTheTurnBefore) {
    const auto user = signIn(QStringLiteral("context@example.com"));
    const auto session = startSession(user);
    int turnNumber = 0;
    const auto ask = [&](const QString &text) {
        const auto reply = post(QStringLiteral("/api/question"),
                                {{"sessionId", session},
                                 {"turnId", QStringLiteral("turn_%1").arg(++turnNumber)},
                                 {"text", text},
                                 {"speakerRole", "interviewer"}},
                                user.accessToken);
        EXPECT_EQ(reply.status, 200) << reply.body.constData();
        return reply.json.value(QStringLiteral("shouldAnswer")).toBool();
    };
    const auto tell = [&](const QString &text) {
        const auto reply = post(QStringLiteral("/api/session/turn"),
                                {{"sessionId", session},
                                 {"turnId", QStringLiteral("turn_%1").arg(++turnNumber)},
                                 {"speaker", "candidate"},
                                 {"text", text}},
                                user.accessToken);
        EXPECT_EQ(reply.status, 200) << reply.body.constData();
    };
    const auto held = std::chrono::milliseconds(server::RecentTurns::kHeldMs + 100);
    const QString followUp = QStringLiteral("and the training");
    const QString story = QStringLiteral(
        "we rebuilt the delivery routes around the new depot and moved the early drivers first");
    EXPECT_FALSE(ask(followUp)) << "at the start of the call";
    tell(story);
    EXPECT_FALSE(ask(followUp)) << "the candidate spoke while the turn was held";
    tell(story + QStringLiteral(" again"));
    advance(held);
    EXPECT_TRUE(ask(followUp)) << "right after the candidate's story";
    EXPECT_FALSE(ask(QStringLiteral("okay great thanks")));
    advance(held);
    EXPECT_FALSE(ask(followUp)) << "the interviewer spoke after the story";
    tell(QStringLiteral("how big is the team on the ward?"));
    advance(held);
    EXPECT_FALSE(ask(QStringLiteral("oh good question, so right now we're about a dozen nurses")));
}

// The turns before, as the route gathers them: both speakers in the order
// they spoke, the last few only, none older than the window, and none that
// the client's hold on the interviewer's turn puts after it.
TEST(RecentTurns, GivesTheLastFewTurnsOfTheSessionInOrder) {
    using server::RecentTurns;
    using server::Speaker;
    RecentTurns recent;
    const QString session = QStringLiteral("sess_1");
    const auto candidate = [&session](const char *text, qint64 atMs) {
        return server::TurnRecord{session, QStringLiteral("t"), Speaker::Candidate,
                                  QString::fromLatin1(text), atMs};
    };
    const auto texts = [](const server::TurnsBefore &turns) {
        QStringList out;
        for (const auto &t : turns)
            out << (t.speaker == Speaker::Candidate ? QStringLiteral("c:") : QStringLiteral("i:")) +
                       t.text;
        return out;
    };
    constexpr qint64 t0 = 1'000'000;
    recent.addInterviewer(session, QStringLiteral("first"), t0);
    recent.addInterviewer(QStringLiteral("sess_2"), QStringLiteral("elsewhere"), t0 + 500);
    const QList<server::TurnRecord> turns{candidate("one", t0 + 1000), candidate("two", t0 + 2000),
                                          candidate("three", t0 + 3000)};
    EXPECT_EQ(
        texts(recent.before(session, turns, t0 + 3000 + RecentTurns::kHeldMs)),
        (QStringList{QStringLiteral("c:one"), QStringLiteral("c:two"), QStringLiteral("c:three")}));
    // The candidate's last turn came while the client held this one.
    EXPECT_EQ(
        texts(recent.before(session, turns, t0 + 3000 + RecentTurns::kHeldMs - 1)),
        (QStringList{QStringLiteral("i:first"), QStringLiteral("c:one"), QStringLiteral("c:two")}));
    recent.addInterviewer(session, QStringLiteral("second"), t0 + 4000);
    EXPECT_EQ(texts(recent.before(session, turns, t0 + 5000)),
              (QStringList{QStringLiteral("c:two"), QStringLiteral("c:three"),
                           QStringLiteral("i:second")}));
    // Out of the window, nothing is "just before" any more, and a quiet
    // session's words are dropped with the next turn anywhere.
    const qint64 later = t0 + 4000 + RecentTurns::kWindowMs + 1;
    EXPECT_TRUE(recent.before(session, turns, later).isEmpty());
    recent.addInterviewer(QStringLiteral("sess_2"), QStringLiteral("again"), later);
    EXPECT_TRUE(recent.before(session, {}, t0 + 5000).isEmpty());
}

// With a language model configured, the server asks it about ambiguous turns.
TEST_F(QuestionCorpusTest, ServerConsultsTheConfiguredAdviser) {
    testsupport::LoopbackBackend model;
    ASSERT_TRUE(model.start());
    model.setDefault("POST", kCompletions, adviserReply(QStringLiteral("no")));
    restartServer([&](server::ServerConfig &config) {
        config.llmUrl = QUrl(model.origin().toString() + QStringLiteral("/v1"));
    });
    const auto user = signIn(QStringLiteral("adviser@example.com"));
    const auto session = startSession(user);
    const auto reply = post(QStringLiteral("/api/question"),
                            {{"sessionId", session},
                             {"turnId", QStringLiteral("turn_1")},
                             {"text", QStringLiteral("Your biggest weakness?")}},
                            user.accessToken);
    ASSERT_EQ(reply.status, 200) << reply.body.constData();
    EXPECT_FALSE(reply.json.value(QStringLiteral("shouldAnswer")).toBool());
    EXPECT_EQ(model.requestCount(kCompletions), 1);
}

}  // namespace
}  // namespace servertest
