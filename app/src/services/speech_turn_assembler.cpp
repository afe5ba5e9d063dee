/*
 * Builds interviewer turns out of overlapping recognition results and judges whether texts are
 * finished or belong together. SpeechTurnAssembler::add() merges finals into _segments and keeps
 * _text as the current reading, in which an interim result is laid over the finals without being
 * stored; finish() emits that reading and clears the utterance. The merge functions compare
 * normalized, lower-cased text and look for containment first, then for shared words at the seam.
 * The remaining functions are stateless rules on silence delays and question similarity.
 */
#include "speech_turn_assembler.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

// Unicode semantics for \s and \b, as the text rules are defined on them.
QRegularExpression unicodePattern(const QString &pattern,
                                  QRegularExpression::PatternOptions extra = {}) {
    return QRegularExpression(pattern, QRegularExpression::UseUnicodePropertiesOption | extra);
}

const QRegularExpression &whitespaceRuns() {
    static const QRegularExpression re = unicodePattern(QStringLiteral("\\s+"));
    return re;
}

// Keeping +, # and . lets c++ and c# stay distinct from a plain c.
const QRegularExpression &nonCanonRuns() {
    static const QRegularExpression re = unicodePattern(QStringLiteral("[^a-z0-9+#.]+"));
    return re;
}

// The word boundary limits the match to whole words: "for" matches at the end of "used for", but
// "and" does not match in "band".
const QRegularExpression &trailingFunctionWord() {
    static const QRegularExpression re = unicodePattern(
        QStringLiteral(
            "\\b(?:a|an|the|and|or|but|so|because|then|also|as|at|by|for|from|if|in|into|"
            "of|on|onto|than|that|through|to|until|when|where|whether|which|while|with|"
            "without|would|could|should|will|can|is|are|was|were|has|have|had|do|does|"
            "did)\\s*\\z"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression &trailingContinuationMark() {
    static const QRegularExpression re = unicodePattern(QStringLiteral("[,;:\\-–—]\\s*\\z"));
    return re;
}

const QSet<QString> &questionStopWords() {
    static const QSet<QString> words = {
        "a",      "an",      "and", "are", "be",   "between", "can",  "clearly", "do",
        "does",   "explain", "for", "in",  "is",   "it",      "main", "me",      "of",
        "please", "tell",    "the", "to",  "what", "which",   "with", "you",     "your"};
    return words;
}

QString lower(const QString &text) {
    return text.toLower();
}

// Words of e (the earlier text) and t (the later one) that overlap: the
// largest n (at most maxN) for which e's last n words equal t's first n words,
// compared case-insensitively; 0 when none.
int overlapWords(const QStringList &e, const QStringList &t, int maxN) {
    // Trying the longest overlap first keeps a single repeated word from ending the search too
    // early.
    for (int n = std::min<int>({static_cast<int>(e.size()), static_cast<int>(t.size()), maxN});
         n >= 1; --n) {
        if (lower(e.mid(e.size() - n).join(u' ')) == lower(t.mid(0, n).join(u' '))) return n;
    }
    return 0;
}

int tokenCount(const QString &text) {
    return static_cast<int>(text.trimmed().split(whitespaceRuns(), Qt::SkipEmptyParts).size());
}

// Stop words and single characters are left out so that common phrasing does not count as
// similarity.
QSet<QString> questionTerms(const QString &text) {
    QSet<QString> terms;
    const QString cleaned = lower(text).replace(nonCanonRuns(), QStringLiteral(" "));
    for (const QString &token : cleaned.split(whitespaceRuns(), Qt::SkipEmptyParts)) {
        if (token.size() >= 2 && !questionStopWords().contains(token)) terms.insert(token);
    }
    return terms;
}

}  // namespace

namespace speech_text {

QString normalize(const QString &text) {
    return QString(text).replace(whitespaceRuns(), QStringLiteral(" ")).trimmed();
}

QString canon(const QString &text) {
    return normalize(lower(text).replace(nonCanonRuns(), QStringLiteral(" ")));
}

// An empty text gives a list with one empty string, not an empty list, so callers test for
// emptiness first.
QStringList words(const QString &text) {
    return normalize(text).split(u' ');
}

bool endsWithSentenceMark(const QString &text) {
    static const QRegularExpression re = unicodePattern(QStringLiteral("[?.!]\\z"));
    return re.match(text).hasMatch();
}

}  // namespace speech_text

using speech_text::canon;
using speech_text::normalize;
using speech_text::words;

std::optional<AssembledSpeechTurn> SpeechTurnAssembler::add(const SpeechRecognitionEvent &event) {
    if (!event.transcript.isEmpty()) {
        if (event.start) _start = event.start;
        if (event.isFinal) {
            _segments = mergeProviderFinalTranscript(_segments, _text, event.transcript);
            _text = _segments.join(u' ').trimmed();
            if (event.confidence) {
                const int n = tokenCount(event.transcript);
                // Weights each final by its words: 0.9 over 4 words and 0.6 over 2 give (3.6 +
                // 1.2) / 6 = 0.8.
                _confidenceSum += *event.confidence * n;
                _confidenceWords += n;
            }
        } else {
            // _segments stays as it was, so the next interim result replaces this one rather than
            // adding to it.
            _text = mergeTranscriptSegments(_segments, event.transcript).join(u' ').trimmed();
        }
    }
    if (event.utteranceEnd) return finish();
    return std::nullopt;
}

std::optional<AssembledSpeechTurn> SpeechTurnAssembler::finish() {
    const QString text = _text;
    std::optional<double> confidence;
    if (_confidenceWords > 0) {
        confidence = std::clamp(_confidenceSum / static_cast<double>(_confidenceWords), 0.0, 1.0);
    }
    // Must be read before _clearUtterance() empties the segments.
    const bool fromInterimOnly = _segments.isEmpty();
    const std::optional<double> start = _start;
    _clearUtterance();
    // An empty finish leaves _unsettled in place, so a later result can still revise that turn.
    if (text.isEmpty()) return std::nullopt;
    QString revises;
    // A turn made from interim results alone may be recognised again. The same start marks the new
    // turn as a replacement for it, and revises carries the text to be replaced.
    if (_unsettled && start && *start == _unsettled->start) revises = _unsettled->text;
    _unsettled.reset();
    if (fromInterimOnly && start) _unsettled = Unsettled{*start, text};
    return AssembledSpeechTurn{text, confidence, revises};
}

void SpeechTurnAssembler::reset() {
    _unsettled.reset();
    _clearUtterance();
}

void SpeechTurnAssembler::_clearUtterance() {
    _start.reset();
    _segments.clear();
    _confidenceSum = 0.0;
    _confidenceWords = 0;
    _text.clear();
}

QStringList mergeTranscriptSegments(const QStringList &segments, const QString &incoming) {
    const QString t = normalize(incoming);
    if (t.isEmpty()) return segments;
    if (segments.isEmpty()) return {t};
    const QString e = normalize(segments.join(u' '));
    const QString le = lower(e), lt = lower(t);
    if (le == lt || le.endsWith(lt)) return segments;
    if (lt.startsWith(le)) return {t};
    const QStringList ew = words(e), tw = words(t);
    // "tell me about your" and "about your team" share two words, so the result is the earlier
    // text plus "team".
    if (const int n = overlapWords(ew, tw, INT_MAX)) {
        const QString rest = tw.mid(n).join(u' ').trimmed();
        return rest.isEmpty() ? segments : QStringList{e, rest};
    }
    return {e, t};
}

QString mergeSpeechFragments(const QString &earlier, const QString &later) {
    const QString a = normalize(earlier), b = normalize(later);
    if (a.isEmpty()) return b;
    if (b.isEmpty()) return a;
    const QString la = lower(a), lb = lower(b);
    if (la == lb || la.endsWith(lb)) return a;
    if (lb.startsWith(la)) return b;
    const QStringList aw = words(a), bw = words(b);
    if (const int n = overlapWords(aw, bw, 12)) return (aw + bw.mid(n)).join(u' ');
    return a + u' ' + b;
}

QString recoverDroppedSpeechOpening(const QString &interim, const QString &finalText) {
    const QString i = normalize(interim), f = normalize(finalText);
    if (i.isEmpty()) return f;
    if (f.isEmpty()) return i;
    const QString li = lower(i), lf = lower(f);
    if (li == lf || li.endsWith(lf)) return i;
    if (lf.startsWith(li)) return f;
    // A final at least three words shorter than the interim text is taken to have lost its
    // opening. With 7 interim words, a 4-word final is merged into them, while a 5-word final is
    // used as it stands.
    if (words(i).size() >= words(f).size() + 3) return mergeSpeechFragments(i, f);
    return f;
}

QStringList mergeProviderFinalTranscript(const QStringList &segments, const QString &current,
                                         const QString &finalText) {
    const QString p = normalize(current), f = normalize(finalText);
    if (f.isEmpty()) return segments;
    if (p.isEmpty()) return mergeTranscriptSegments(segments, f);
    const QString P = canon(p), F = canon(f), S = canon(segments.join(u' '));
    const QString r = recoverDroppedSpeechOpening(p, f);
    // Here the final stands on its own. The current reading serves as the base when it starts with
    // the stored segments and matches the final; otherwise its interim part is dropped. With
    // segments "Tell me", reading "Tell me about your" and final "about your team", the result is
    // "Tell me" plus "about your team".
    if (canon(r) == F) {
        const bool consistent = S.isEmpty() || P.startsWith(S);
        const bool related = P == F || P.endsWith(F) || F.startsWith(P);
        const QStringList base = consistent && related ? QStringList{p} : segments;
        return mergeTranscriptSegments(base, f);
    }
    return mergeTranscriptSegments(segments, r);
}

// "How does a hash map work" waits 300 ms when speechFinal is set, 150 ms if it also has a
// question mark, 600 ms as a plain final and 800 ms as an interim result.
toolkit::Milliseconds utteranceSilenceDelay(const QString &text, bool isFinal, bool speechFinal) {
    const int w = tokenCount(text);
    const bool sentence = speech_text::endsWithSentenceMark(text);
    if (speechFinal) {
        if (isLikelyIncompleteQuestion(text) || w < 6) return 500ms;
        return sentence ? 150ms : 300ms;
    }
    if (isFinal && sentence) return 500ms;
    if (isLikelyIncompleteQuestion(text) || w < 5) return 800ms;
    return isFinal ? 600ms : 800ms;
}

bool shouldExtendUtteranceEndpoint(const QString &previous, const QString &current,
                                   bool speechFinal) {
    return speechFinal || current.trimmed() != previous.trimmed();
}

bool isLikelyIncompleteQuestion(const QString &text) {
    const QString t = normalize(text);
    if (t.isEmpty()) return true;
    // The mark outweighs the rules below: "Why?" is complete with one word.
    if (speech_text::endsWithSentenceMark(t)) return false;
    if (trailingFunctionWord().match(t).hasMatch()) return true;
    if (trailingContinuationMark().match(t).hasMatch()) return true;
    return words(t).size() < 4;
}

bool likelySameInterviewerQuestion(const QString &a, const QString &b) {
    const QSet<QString> A = questionTerms(a), B = questionTerms(b);
    if (A.size() <= 1 || B.size() <= 1) return false;
    const double intersection = static_cast<double>(QSet<QString>(A).intersect(B).size());
    if (intersection <= 1) return false;
    const double unionSize = static_cast<double>(QSet<QString>(A).unite(B).size());
    // The terms garbage, collection, java against how, garbage, collection, work, java share 3: 3
    // / 3 passes the first test, although 3 / 5 is below the second limit.
    return intersection / std::min(A.size(), B.size()) >= 0.8 || intersection / unionSize >= 0.67;
}

bool isQuestionExtension(const QString &earlier, const QString &later) {
    const QString a = normalize(earlier), b = normalize(later);
    if (a.isEmpty() || b.isEmpty()) return false;
    if (lower(b).startsWith(lower(a))) return true;
    if (lower(a).endsWith(lower(b))) return true;
    // After an unfinished question, whatever comes next counts as its continuation, even with no
    // word in common.
    if (isLikelyIncompleteQuestion(a)) return true;
    return likelySameInterviewerQuestion(a, b);
}
