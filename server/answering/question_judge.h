#pragma once

#include <QString>

namespace server {

// Decides whether an interviewer's words are an interview question that
// deserves an answer. Rules, in order:
//  1. Meeting chatter and small talk ("can you hear me", "thank you", "let me
//     share my screen", ...) never need an answer, even when phrased as a
//     question.
//  2. A request ("tell me about", "walk me through", "describe", "explain",
//     "how would you", ...) anywhere in the text is a question.
//  3. So is text that opens with an interrogative word or an auxiliary
//     ("what", "why", "can you", "have you", ...) or ends with "?".
//  4. A question needs at least three words to be worth answering ("Why?"
//     alone is not).
class QuestionJudge {
public:
    struct Verdict {
        bool isQuestion = false;
        bool shouldAnswer = false;
        QString question;  // cleaned: fillers dropped, capitalised, punctuated
        QString reason;    // for logs and tests: which rule decided
    };

    static Verdict judge(const QString &text);

    // Lower-case words without punctuation, one space apart: two texts with
    // the same fingerprint are the same question.
    static QString fingerprint(const QString &text);
};

}  // namespace server
