/*
 * Holds fixed word lists and answers membership, topic and person lookups for single words of a
 * turn. Each accessor builds its table on first call in a function-local static, which C++
 * initialises once even with several threads calling, and afterwards serves it read-only until the
 * program exits. Lookups match whole words exactly, with no stemming or case folding, so callers
 * must pass one lower-case word at a time. The sets overlap: a word such as "okay" or "the"
 * belongs to more than one, and its role depends on which set is asked and on where the word
 * stands in the turn.
 */
#include "question_lexicon.h"

namespace server::judging {

// Auxiliaries that can stand before their subject, as in "have you" or "is there". Several are
// also main verbs ("do the first one", "have a great day"), so membership alone does not prove an
// inversion; the next word has to be checked against invertedSubjects() and determiners().
const QSet<QString> &auxiliaries() {
    static const QSet<QString> words{
        QStringLiteral("do"),     QStringLiteral("does"),  QStringLiteral("did"),
        QStringLiteral("have"),   QStringLiteral("has"),   QStringLiteral("had"),
        QStringLiteral("are"),    QStringLiteral("is"),    QStringLiteral("was"),
        QStringLiteral("were"),   QStringLiteral("am"),    QStringLiteral("can"),
        QStringLiteral("could"),  QStringLiteral("would"), QStringLiteral("will"),
        QStringLiteral("should"), QStringLiteral("shall"), QStringLiteral("may"),
        QStringLiteral("might"),  QStringLiteral("must"),
    };
    return words;
}

// Only the bare forms are listed. A run-together "whats" or "how'd" misses here, so it has to be
// split or expanded before the lookup.
const QSet<QString> &whWords() {
    static const QSet<QString> words{
        QStringLiteral("what"), QStringLiteral("why"),   QStringLiteral("how"),
        QStringLiteral("when"), QStringLiteral("where"), QStringLiteral("which"),
        QStringLiteral("who"),  QStringLiteral("whom"),  QStringLiteral("whose"),
    };
    return words;
}

// After these a wh-word starts an embedded clause, not a question: "that's
// what we need", "here's how we work", "how to phrase it".
const QSet<QString> &embeddedSubjects() {
    // The word right after the wh-word tells the two readings apart. In "what you did" it is
    // "you", which is listed, so the clause is embedded; in "what did you do" it is "did", which
    // is not. The set shares no word with auxiliaries(), and adding one, such as "is", would turn
    // plain questions like "what is" into embedded clauses.
    static const QSet<QString> words{
        QStringLiteral("i"),   QStringLiteral("we"),   QStringLiteral("they"),
        QStringLiteral("he"),  QStringLiteral("she"),  QStringLiteral("it"),
        QStringLiteral("to"),  QStringLiteral("that"), QStringLiteral("this"),
        QStringLiteral("you"), QStringLiteral("a"),    QStringLiteral("an"),
        QStringLiteral("our"), QStringLiteral("my"),   QStringLiteral("everyone"),
    };
    return words;
}

// Subjects that follow an inverted auxiliary at the start of a yes/no question.
const QSet<QString> &invertedSubjects() {
    // "not" is here because negatives spelt in full put it between the auxiliary and its subject:
    // in "is not that a race condition" the word after "is" is "not", and without the entry the
    // inversion would be missed. Every word of determiners() is also in this set.
    static const QSet<QString> words{
        QStringLiteral("you"),   QStringLiteral("your"),     QStringLiteral("there"),
        QStringLiteral("it"),    QStringLiteral("that"),     QStringLiteral("this"),
        QStringLiteral("the"),   QStringLiteral("a"),        QStringLiteral("an"),
        QStringLiteral("we"),    QStringLiteral("i"),        QStringLiteral("anyone"),
        QStringLiteral("any"),   QStringLiteral("anything"), QStringLiteral("my"),
        QStringLiteral("our"),   QStringLiteral("now"),      QStringLiteral("not"),
        QStringLiteral("these"), QStringLiteral("those"),
    };
    return words;
}

// "have a great day", "do the first one": imperatives, not inversions.
const QSet<QString> &determiners() {
    // These break the tie for auxiliaries that double as main verbs. In "have a great day", "have"
    // is an auxiliary and "a" is an inverted subject, so those two sets alone would read a yes/no
    // question. "your" is an inverted subject but is left out here. Keep this set within
    // invertedSubjects(), since a word outside it raises no such tie.
    static const QSet<QString> words{
        QStringLiteral("a"),   QStringLiteral("an"),    QStringLiteral("the"),
        QStringLiteral("any"), QStringLiteral("these"), QStringLiteral("those"),
        QStringLiteral("my"),  QStringLiteral("our"),
    };
    return words;
}

// Openers that do not start the sentence's meaning: "okay great so um ...".
const QSet<QString> &discourseMarkers() {
    // Many of these, such as "great", "sure" and "okay", are acknowledgements() too. As an opener
    // the word says nothing about what follows, while there it marks a turn that asks for nothing,
    // so a change to one set does not carry over to the other.
    static const QSet<QString> words{
        QStringLiteral("so"),      QStringLiteral("okay"),    QStringLiteral("ok"),
        QStringLiteral("alright"), QStringLiteral("right"),   QStringLiteral("well"),
        QStringLiteral("great"),   QStringLiteral("cool"),    QStringLiteral("now"),
        QStringLiteral("and"),     QStringLiteral("yeah"),    QStringLiteral("yes"),
        QStringLiteral("sure"),    QStringLiteral("good"),    QStringLiteral("nice"),
        QStringLiteral("perfect"), QStringLiteral("awesome"), QStringLiteral("interesting"),
        QStringLiteral("oh"),      QStringLiteral("hey"),     QStringLiteral("then"),
        QStringLiteral("also"),    QStringLiteral("but"),     QStringLiteral("anyway"),
        QStringLiteral("just"),    QStringLiteral("next"),    QStringLiteral("please"),
        QStringLiteral("quickly"), QStringLiteral("briefly"), QStringLiteral("first"),
        QStringLiteral("finally"), QStringLiteral("lastly"),  QStringLiteral("actually"),
        QStringLiteral("wait"),    QStringLiteral("sorry"),   QStringLiteral("hi"),
        QStringLiteral("hello"),
    };
    return words;
}

// Words before an imperative verb that make it a statement: "i'd describe
// the culture as", "let me explain", "the prompt says design a".
const QSet<QString> &statementSubjects() {
    // "you" is absent on purpose of meaning: in "could you describe" the word before the verb is
    // "you", and listing it would turn that request into a statement. "also" is a discourse marker
    // as well, so it can precede either a statement or a request.
    static const QSet<QString> words{
        QStringLiteral("i"),       QStringLiteral("we"),    QStringLiteral("they"),
        QStringLiteral("he"),      QStringLiteral("she"),   QStringLiteral("it"),
        QStringLiteral("would"),   QStringLiteral("will"),  QStringLiteral("to"),
        QStringLiteral("me"),      QStringLiteral("us"),    QStringLiteral("says"),
        QStringLiteral("said"),    QStringLiteral("reads"), QStringLiteral("not"),
        QStringLiteral("usually"), QStringLiteral("also"),  QStringLiteral("people"),
    };
    return words;
}

// Numbers as a recogniser writes them out, for telling answers from questions.
const QSet<QString> &numberWords() {
    // Digits are not covered: "fifteen" is found but "15" is not. Compounds work word by word, so
    // "twenty five" gives two hits. "one" is also an ordinary pronoun ("the first one"), so a hit
    // does not by itself prove a quantity.
    static const QSet<QString> words{
        QStringLiteral("one"),     QStringLiteral("two"),     QStringLiteral("three"),
        QStringLiteral("four"),    QStringLiteral("five"),    QStringLiteral("six"),
        QStringLiteral("seven"),   QStringLiteral("eight"),   QStringLiteral("nine"),
        QStringLiteral("ten"),     QStringLiteral("twelve"),  QStringLiteral("fifteen"),
        QStringLiteral("twenty"),  QStringLiteral("thirty"),  QStringLiteral("forty"),
        QStringLiteral("fifty"),   QStringLiteral("hundred"), QStringLiteral("thousand"),
        QStringLiteral("million"), QStringLiteral("half"),    QStringLiteral("percent"),
    };
    return words;
}

// Some entries are one word of a longer formula, such as "thank" in "thank you" or "got" in "got
// it", because lookups see single words. Words like "see", "clear" and "right" also occur in real
// questions, so a hit means little without the rest of the turn.
const QSet<QString> &acknowledgements() {
    static const QSet<QString> words{
        QStringLiteral("great"),     QStringLiteral("good"),       QStringLiteral("nice"),
        QStringLiteral("cool"),      QStringLiteral("fine"),       QStringLiteral("perfect"),
        QStringLiteral("thanks"),    QStringLiteral("thank"),      QStringLiteral("interesting"),
        QStringLiteral("lovely"),    QStringLiteral("brilliant"),  QStringLiteral("fair"),
        QStringLiteral("sure"),      QStringLiteral("okay"),       QStringLiteral("ok"),
        QStringLiteral("got"),       QStringLiteral("wow"),        QStringLiteral("excellent"),
        QStringLiteral("sense"),     QStringLiteral("understood"), QStringLiteral("noted"),
        QStringLiteral("right"),     QStringLiteral("yeah"),       QStringLiteral("yes"),
        QStringLiteral("alright"),   QStringLiteral("awesome"),    QStringLiteral("amazing"),
        QStringLiteral("fantastic"), QStringLiteral("impressive"), QStringLiteral("cheers"),
        QStringLiteral("clear"),     QStringLiteral("see"),        QStringLiteral("mhm"),
        QStringLiteral("agreed"),    QStringLiteral("exactly"),    QStringLiteral("wonderful"),
    };
    return words;
}

// Broad topics of a word, so that a word the corpus never had still counts
// with its kind: the candidate's life outside work (small talk), the call and
// its tools (logistics), the candidate's work, technical terms, and the hedges
// of an aside.
// Kinds of word rather than phrases: the model weighs them with everything else.
const QHash<QString, QString> &topics() {
    // Each word has one topic. insert() replaces an earlier value, so where two lists share a word
    // the later add() wins, and reordering the calls can change topics. The model weighs these
    // topics, so moving words between them shifts what its learnt weights apply to.
    static const QHash<QString, QString> lexicon = [] {
        QHash<QString, QString> out;
        const auto add = [&out](const char *topic, const char *words) {
            for (const auto &w : QString::fromLatin1(words).split(u' ')) {
                out.insert(w, QString::fromLatin1(topic));
            }
        };
        // The adjacent literals join into one string that is split at each single space, so every
        // line but the last must end with a space. Without the one after "cold", the key would
        // become "coldwarm" and both words would be lost; a doubled space would add an empty key.
        add("life",
            "weekend weekends holiday holidays vacation weather sunshine sun snow rain hot cold "
            "warm city town traffic coffee tea lunch breakfast dinner sleep slept relax relaxing "
            "family kids dog cat pets game match plans trip flight commute drive morning evening "
            "tonight friday monday saturday sunday week background picture guitar mountain "
            "bookshelf fun busy living moved move neighbourhood neighborhood beach summer winter "
            "spring autumn eat eaten food parking commute commuting reader books novel hobby "
            "hobbies relax relaxed owl gym football soccer cricket tennis running hike hiking "
            "garden gardening cooking music piano film films movie movies travel travelling "
            "traveling festival birthday party wedding mug plant plants cafe flat apartment "
            "neighbours neighbors settling olympics cup final finals league season team's "
            "christmas easter diwali eid thanksgiving hanukkah festive ramen restaurant pizza "
            "bakery brunch sleep jet lag jetlag tired snowing raining sunny "
            "humid heatwave storm cat's dog's puppy kitten kids' school concert gig band "
            "marathon cycling bike swim swimming yoga ski skiing camping fishing surfing");
        // "drive" and "lag" are also listed under "life"; this later call overwrites them, so both
        // end up as "call".
        add("call",
            "audio sound mic microphone mute unmute muted screen share sharing link chat camera "
            "video echo voice hear font text readable pad editor doc repo laptop browser refresh "
            "page email minutes break bathroom leave recruiter invite round schedule call zoom "
            "meeting connection internet wifi lag typing type cloned clone pen paper handy offer "
            "notes record recording slides deck folder drive door headphones headset coderpad "
            "whiteboard starter button tab window rejoin rejoining reconnect freezing frozen "
            "choppy delay dependencies install installed starter mobile phone dial dialled "
            "cursor zoom-in pdf attachment attached calendar reschedule");
        // Related forms need their own entries and may differ in topic: "tradeoffs" is "work"
        // here, while "tradeoff" is "tech" below.
        add("work",
            "design build built system systems service services team project projects code "
            "database api scale scaling test tests testing deploy deployment migration "
            "architecture bug bugs performance latency cache queue data customer customers "
            "product manager conflict feedback approach handle trade tradeoffs decision decisions "
            "production incident outage stakeholder deadline requirements review reviews debug "
            "debugging");
        // Impersonal technical questions ("how does tcp handle packet loss")
        // have no "you" to tell them from asides: their vocabulary does.
        add("tech",
            "algorithm algorithms complexity runtime memory cpu thread threads concurrency "
            "concurrent lock locks locking mutex semaphore deadlock race async asynchronous "
            "synchronous http https tcp udp dns tls ssl protocol network throughput index indexes "
            "query queries sql nosql schema table tables join joins transaction transactions "
            "consistency consistent availability partition partitions replica replicas "
            "replication shard sharding hash hashing map array list tree trees graph heap stack "
            "sort sorting search binary recursion recursive loop loops pointer pointers garbage "
            "collector compiler interpreter function functions class classes object objects "
            "interface inheritance polymorphism immutable immutability mutable microservice "
            "microservices monolith container containers docker kubernetes cluster node nodes "
            "server servers client clients load balancer caching cdn endpoint endpoints rest "
            "graphql grpc json serialization encryption authentication authorization token tokens "
            "security secure vulnerability input inputs output overflow null exception exceptions "
            "error errors retry retries timeout timeouts idempotent paginate pagination "
            "denormalize normalize normalization orm leak leaks safe tradeoff scalability "
            "scalable failover rollback rollout canary pipeline bottleneck benchmark profiling "
            "storage disk packet packets request requests response responses "
            "message messages event events stream streaming batch");
        // These words also appear in real questions ("have you ever"), so the topic is a hint to
        // be weighed and no veto in itself.
        add("aside",
            "ever even anyway honestly always anyone anybody everyone everybody nobody possibly "
            "odds believe imagine guess though ha haha funny joke seriously literally typical "
            "classic famous hindsight supposed lol friends saying gonna "
            "ironic irony surprise surprised shocker");
        return out;
    }();
    // For a word without a topic, value() on this hash gives an empty string.
    return lexicon;
}

// The grammatical person of a word, for telling who a turn is about; empty
// for other words.
QLatin1StringView person(const QString &word) {
    // Forms of one person share a label, so "your" and "yourself" both count as "you", and "us" as
    // "we". The views own no text: they point at string literals, which live as long as the
    // program. A label built from a temporary string would dangle.
    static const QHash<QString, QLatin1StringView> persons{
        {QStringLiteral("you"), QLatin1StringView("you")},
        {QStringLiteral("your"), QLatin1StringView("you")},
        {QStringLiteral("yourself"), QLatin1StringView("you")},
        {QStringLiteral("we"), QLatin1StringView("we")},
        {QStringLiteral("our"), QLatin1StringView("we")},
        {QStringLiteral("us"), QLatin1StringView("we")},
        {QStringLiteral("i"), QLatin1StringView("i")},
        {QStringLiteral("my"), QLatin1StringView("i")},
        {QStringLiteral("me"), QLatin1StringView("i")},
    };
    // A miss yields a default-constructed view, so test it with isEmpty(). Forms not listed, such
    // as "yours" or "mine", miss as well.
    return persons.value(word);
}

}  // namespace server::judging
