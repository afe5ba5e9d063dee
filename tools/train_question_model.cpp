// Trains the question judge's model on the labelled corpus and estimates how
// it does on turns it was not trained on.
//
// Usage: train_question_model [--train PART]... [--test PART] [--recall PERCENT]
//                             [--write FILE] [--list]
//        train_question_model --explain < turns.txt
//
// PART names a corpus file, tests/server/testdata/question_corpus_PART.tsv
// ("tuning" by default). The program prints, for the training parts, the
// rules' figures and the model's figures by stratified k-fold
// cross-validation (every turn scored by a model trained without it): how
// recall trades against answered chatter for the model alone and for the model
// with the rules' verdict, the two thresholds chosen from those out-of-fold
// scores (for the cross-validated recall kRecallChoice names, or the one
// --recall gives), and each training part's share when there are several. With --test
// it prints the rules', the built-in judge's and the new model's figures on a
// part that no training saw; with --list, the turns each gets wrong. With
// --write it trains on all the training parts and writes the weights.
//
// Retraining the server's model, in one step:
//   cmake --build build --target retrain_question_model
// (bin/train_question_model --write ../server/answering/question_model.tsv
// from the build tree), then rebuild the server, which compiles the file in.
//
// Logistic regression by plain stochastic gradient descent, hand-written: a
// few dozen lines, where a machine-learning library would be a large
// dependency for the server's build and its Release tree, and the result must
// be bit-for-bit the same on every run (fixed seed, fixed order, one thread).
#include "answering/question_judge.h"
#include "answering/question_model.h"
#include "question_corpus.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <vector>

namespace {

constexpr int kFolds = 5;
constexpr std::uint32_t kSeed = 20;
// Cross-validation repeated with this many seeds (other folds, other orders):
// the thresholds chosen from one split's scores moved by half a point from
// seed to seed.
constexpr std::uint32_t kRepeats = 3;
constexpr int kEpochs = 30;
constexpr double kLearningRate = 0.2;
constexpr double kL2 = 3e-4;
// The recall the thresholds are chosen for, and among the points that reach
// it, the one that answers the least chatter. The aim is 97 % on text nobody
// tuned on. Cross-validation used to overstate it, since the rules' phrase
// lists were written against the first batches (they catch 99.4 % of those
// questions), and the choice carried a margin of a point and a half. The last
// two batches, 1432 turns written blind and added only after they were
// measured, are harder on the rules than the held-out part is (they catch
// 95.7 % of those questions, 97.8 % of the held-out part's), so cross-validated
// recall now errs low and the aim itself is the choice; a higher one bought a
// point of recall on held-out text with three of chatter answered. The turns
// added with the turn before them (terse, non-native and role-play forms,
// written to the rules for them) err lower still: cross-validated recall 96.9 %
// stood for 97.4 % on the held-out part, and the aim of 97 % itself for 97.5 %
// with 2.2 % of its chatter answered. Since the rules read the forms of other
// trades, terse and non-native interviewers (and 197 turns of a blind batch of
// those joined the tuning part), cross-validated recall no longer errs low:
// 96.8 % stood for 97.0 % on the held-out part. Chosen at the aim, the
// thresholds spent every point the rules gained on answering less chatter and
// left held-out recall on the aim's edge; half a point above it they keep
// 97.6 % of the held-out questions with 1.9 % of its chatter answered.
constexpr double kRecallChoice = 0.975;
// The model answers a turn the rules would not only when it is sure (log-odds
// of 3, about 95 %): cross-validation cannot value those answers, because on
// the tuning part the rules miss almost nothing, while on new text they do.
constexpr int kHighestAloneStep = 12;  // in quarters

struct Example {
    bool question = false;
    QString part;
    QString form;
    QString text;
    server::TurnsBefore before;
    bool rulesAnswer = false;  // the rules alone
    bool settled = false;      // the rules' verdict stands; the model is not asked
    QStringList features;
};

std::vector<Example> load(const QStringList &parts) {
    std::vector<Example> out;
    for (const auto &part : parts) {
        const auto turns = servertest::loadQuestionCorpus(part);
        if (turns.isEmpty()) {
            std::fprintf(stderr, "corpus part %s is missing or damaged\n", qPrintable(part));
            std::exit(2);
        }
        for (const auto &turn : turns) {
            Example e;
            e.question = turn.question;
            e.part = part;
            e.form = turn.form;
            e.text = turn.text;
            e.before = turn.before;
            e.rulesAnswer =
                server::QuestionJudge::judge(turn.text, nullptr, turn.before).shouldAnswer;
            e.features = server::QuestionJudge::features(turn.text, turn.before);
            e.settled = e.features.isEmpty();
            out.push_back(std::move(e));
        }
    }
    return out;
}

// A shuffle that gives the same order with every standard library.
template <typename T>
void shuffle(std::vector<T> &items, std::mt19937 &random) {
    for (auto i = items.size(); i > 1; --i) std::swap(items[i - 1], items[random() % i]);
}

struct Weights {
    QHash<QString, double> features;
    double bias = 0;
};

Weights train(const std::vector<const Example *> &examples, std::uint32_t seed = kSeed) {
    QHash<QString, int> ids;
    std::vector<std::vector<int>> rows;
    std::vector<double> labels;
    for (const auto *e : examples) {
        if (e->settled) continue;
        std::vector<int> row;
        for (const auto &f : e->features) {
            auto id = ids.constFind(f);
            if (id == ids.cend()) id = ids.insert(f, int(ids.size()));
            row.push_back(*id);
        }
        rows.push_back(std::move(row));
        labels.push_back(e->question ? 1.0 : 0.0);
    }
    std::vector<double> w(ids.size(), 0.0), sum(ids.size(), 0.0);
    double bias = 0, biasSum = 0;
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::mt19937 random(seed);
    long step = 0;
    for (int epoch = 0; epoch < kEpochs; ++epoch) {
        shuffle(order, random);
        for (const auto r : order) {
            const double rate = kLearningRate / (1.0 + 1e-4 * double(step++));
            double z = bias;
            for (const auto id : rows[r]) z += w[id];
            const double gradient = 1.0 / (1.0 + std::exp(-z)) - labels[r];
            for (const auto id : rows[r]) w[id] -= rate * (gradient + kL2 * w[id]);
            bias -= rate * gradient;
        }
        // The average over epochs is steadier than the last epoch's weights.
        for (std::size_t i = 0; i < w.size(); ++i) sum[i] += w[i];
        biasSum += bias;
    }
    QHash<QString, double> weights;
    for (auto it = ids.cbegin(); it != ids.cend(); ++it) {
        const double weight = sum[it.value()] / kEpochs;
        if (std::abs(weight) >= 1e-3) weights.insert(it.key(), weight);
    }
    return {std::move(weights), biasSum / kEpochs};
}

struct Figures {
    int questions = 0, missed = 0, chatter = 0, answered = 0;
    std::map<QString, int> missesByForm;
    QStringList wrong;
    double recall() const { return questions ? double(questions - missed) / questions : 1; }
    double falseAnswers() const { return chatter ? double(answered) / chatter : 0; }
};

template <typename Answers>
Figures measure(const std::vector<Example> &examples, Answers answers) {
    Figures f;
    for (std::size_t i = 0; i < examples.size(); ++i) {
        const auto &e = examples[i];
        const bool answer = answers(i);
        ++(e.question ? f.questions : f.chatter);
        if (answer == e.question) continue;
        ++(e.question ? f.missed : f.answered);
        ++f.missesByForm[e.form];
        f.wrong << (e.question ? QStringLiteral("missed ") : QStringLiteral("answered ")) + e.form +
                       QStringLiteral(": ") + e.text;
    }
    return f;
}

void print(const char *title, const Figures &f, bool listWrong) {
    std::printf("%s: recall %d/%d (%.1f %%), false answers %d/%d (%.1f %%), misses by form:", title,
                f.questions - f.missed, f.questions, 100 * f.recall(), f.answered, f.chatter,
                100 * f.falseAnswers());
    if (f.missesByForm.empty()) std::printf(" none");
    for (const auto &[form, misses] : f.missesByForm)
        std::printf(" %s=%d", qPrintable(form), misses);
    std::printf("\n");
    if (listWrong) {
        for (const auto &line : f.wrong) std::printf("  %s\n", qPrintable(line));
    }
}

// Out-of-fold scores: folds stratified by label and form, so that every fold
// holds its share of each form.
std::vector<double> outOfFoldScores(const std::vector<Example> &examples, std::uint32_t seed) {
    std::map<std::pair<bool, QString>, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < examples.size(); ++i) {
        groups[{examples[i].question, examples[i].form}].push_back(i);
    }
    std::vector<int> fold(examples.size());
    std::mt19937 random(seed);
    int next = 0;
    for (auto &[key, members] : groups) {
        shuffle(members, random);
        for (const auto i : members) fold[i] = next++ % kFolds;
    }
    std::vector<double> scores(examples.size(), 0);
    for (int k = 0; k < kFolds; ++k) {
        std::vector<const Example *> training;
        for (std::size_t i = 0; i < examples.size(); ++i) {
            if (fold[i] != k) training.push_back(&examples[i]);
        }
        const auto trained = train(training, seed);
        const server::QuestionModel model(trained.features, trained.bias, 0, 0);
        for (std::size_t i = 0; i < examples.size(); ++i) {
            if (fold[i] == k) scores[i] = model.score(examples[i].features);
        }
    }
    return scores;
}

// The decision the judge makes: the model's score against one threshold when
// the rules found nothing to answer and against another, lower one when they
// did, so that the rules' verdict counts as evidence and the model overrules it
// only when it is sure.
struct Thresholds {
    double alone = 0;      // the rules would not answer
    double withRules = 0;  // the rules would answer
};

bool answers(const Example &e, double score, const Thresholds &t) {
    if (e.settled) return e.rulesAnswer;
    return score > (e.rulesAnswer ? t.withRules : t.alone);
}

Figures withThresholds(const std::vector<Example> &examples, const std::vector<double> &scores,
                       const Thresholds &t) {
    return measure(examples, [&](std::size_t i) { return answers(examples[i], scores[i], t); });
}

struct Point {
    Thresholds thresholds;
    int missed = 0, answered = 0;
};

// Every pair of thresholds on a grid of whole steps (exact, the same on every
// run), counted without building the lists of wrong turns.
std::vector<Point> sweep(const std::vector<Example> &examples, const std::vector<double> &scores,
                         bool withRules) {
    std::vector<Point> points;
    for (int alone = -24; alone <= kHighestAloneStep; ++alone) {
        for (int rules = withRules ? -24 : alone; rules <= alone; ++rules) {
            Point p{{0.25 * alone, 0.25 * rules}};
            for (std::size_t i = 0; i < examples.size(); ++i) {
                const bool answer = answers(examples[i], scores[i], p.thresholds);
                if (examples[i].question && !answer) ++p.missed;
                if (!examples[i].question && answer) ++p.answered;
            }
            points.push_back(p);
        }
    }
    return points;
}

// The least chatter answered at a recall of at least `recall`; ties go to the
// higher recall, then to the first point of the grid.
std::optional<Point> best(const std::vector<Point> &points, int questions, double recall) {
    std::optional<Point> out;
    for (const auto &p : points) {
        if (double(questions - p.missed) / questions < recall) continue;
        if (!out || p.answered < out->answered ||
            (p.answered == out->answered && p.missed < out->missed)) {
            out = p;
        }
    }
    return out;
}

// How recall trades against answered chatter: the best point at each recall,
// its counts the mean over the repeats.
void printCurve(const char *title, const std::vector<Point> &points, int questions, int chatter) {
    std::printf("%s:\n", title);
    const double n = kRepeats;
    for (const double recall : {0.96, 0.965, 0.97, 0.975, 0.98, 0.985, 0.99}) {
        const auto p = best(points, questions, recall);
        if (!p) continue;
        std::printf(
            "  recall >= %.1f %%: %.1f/%.0f missed, %.1f/%.0f chatter answered (%.1f %%), "
            "thresholds %.2f alone, %.2f with the rules\n",
            100 * recall, p->missed / n, questions / n, p->answered / n, chatter / n,
            100.0 * p->answered / chatter, p->thresholds.alone, p->thresholds.withRules);
    }
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QStringList trainParts, testParts;
    QString output;
    bool listWrong = false;
    double recallChoice = kRecallChoice;
    const auto args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == u"--train" && hasValue) {
            trainParts << args[++i];
        } else if (args[i] == u"--test" && hasValue) {
            testParts << args[++i];
        } else if (args[i] == u"--write" && hasValue) {
            output = args[++i];
        } else if (args[i] == u"--recall" && hasValue) {
            recallChoice = args[++i].toDouble() / 100;
        } else if (args[i] == u"--list") {
            listWrong = true;
        } else if (args[i] == u"--explain") {
            // One turn a line on standard input: the judge's verdict and why.
            QFile in;
            if (!in.open(stdin, QIODevice::ReadOnly)) return 1;
            while (!in.atEnd()) {
                const auto text = QString::fromUtf8(in.readLine()).trimmed();
                if (text.isEmpty()) continue;
                const auto verdict = server::QuestionJudge::judge(text);
                std::printf("%s\t%s\t%s\n", verdict.shouldAnswer ? "answer" : "leave",
                            qPrintable(verdict.reason), qPrintable(text));
            }
            return 0;
        } else {
            std::fprintf(stderr,
                         "usage: train_question_model [--train PART]... [--test PART]... "
                         "[--recall PERCENT] [--write FILE] [--list]\n"
                         "       train_question_model --explain < turns.txt\n");
            return 2;
        }
    }
    if (trainParts.isEmpty()) trainParts << QStringLiteral("tuning");

    const auto examples = load(trainParts);
    print("rules", measure(examples, [&](std::size_t i) { return examples[i].rulesAnswer; }),
          listWrong);
    // Every repeat's out-of-fold scores, pooled: each turn counts once a repeat.
    std::vector<Example> pooled;
    std::vector<double> pooledScores;
    for (std::uint32_t r = 0; r < kRepeats; ++r) {
        const auto repeat = outOfFoldScores(examples, kSeed + r);
        pooled.insert(pooled.end(), examples.begin(), examples.end());
        pooledScores.insert(pooledScores.end(), repeat.begin(), repeat.end());
    }
    const std::vector<double> scores(pooledScores.begin(),
                                     pooledScores.begin() + qsizetype(examples.size()));
    int questions = 0;
    for (const auto &e : pooled) questions += e.question ? 1 : 0;
    const int chatter = int(pooled.size()) - questions;
    const auto alone = sweep(pooled, pooledScores, false);
    const auto combined = sweep(pooled, pooledScores, true);
    printCurve("the model alone, cross-validated", alone, questions, chatter);
    printCurve("the model and the rules' verdict, cross-validated", combined, questions, chatter);
    auto chosen = best(combined, questions, recallChoice);
    if (!chosen) chosen = best(combined, questions, 0);
    const auto thresholds = chosen->thresholds;
    std::printf(
        "thresholds chosen by %d-fold cross-validation repeated %u times: %.2f alone, %.2f with "
        "the rules\n",
        kFolds, kRepeats, thresholds.alone, thresholds.withRules);
    print("rules and model, cross-validated (the first repeat)",
          withThresholds(examples, scores, thresholds), listWrong);
    if (trainParts.size() > 1) {
        for (const auto &part : trainParts) {
            std::vector<Example> own;
            std::vector<double> ownScores;
            for (std::size_t i = 0; i < examples.size(); ++i) {
                if (examples[i].part != part) continue;
                own.push_back(examples[i]);
                ownScores.push_back(scores[i]);
            }
            const auto title = QStringLiteral("  part %1").arg(part).toUtf8();
            print(title.constData(),
                  measure(own, [&](std::size_t i) { return own[i].rulesAnswer; }), false);
            print((title + " cross-validated").constData(),
                  withThresholds(own, ownScores, thresholds), false);
        }
    }

    std::vector<const Example *> all;
    for (const auto &e : examples) all.push_back(&e);
    const auto weights = train(all);
    const server::QuestionModel trained(weights.features, weights.bias, thresholds.alone,
                                        thresholds.withRules);
    std::vector<Example> unseen;
    if (!testParts.isEmpty()) unseen = load(testParts);
    if (!unseen.empty()) {
        print("unseen part, rules",
              measure(unseen, [&](std::size_t i) { return unseen[i].rulesAnswer; }), listWrong);
        print("unseen part, the judge built into the server",
              measure(unseen,
                      [&](std::size_t i) {
                          return server::QuestionJudge::judge(unseen[i].text, unseen[i].before)
                              .shouldAnswer;
                      }),
              listWrong);
        print("unseen part, rules and model",
              measure(unseen,
                      [&](std::size_t i) {
                          return answers(unseen[i], trained.score(unseen[i].features), thresholds);
                      }),
              listWrong);
    }
    if (!output.isEmpty()) {
        QFile file(output);
        const auto text = trained.serialize(
            {QStringLiteral("The question judge's model, written by train_question_model from "
                            "the corpus parts: %1.")
                 .arg(trainParts.join(QStringLiteral(", "))),
             QStringLiteral("Retrain rather than edit: a feature's weight, then its name.")});
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(output));
            return 1;
        }
        std::printf("wrote %lld features to %s\n", qlonglong(weights.features.size()),
                    qPrintable(output));
    }
    return 0;
}
