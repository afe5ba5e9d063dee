/*
 * Reads a linear model from tab-separated text, writes it back in the same form and scores a turn
 * by adding up feature weights. embedded() parses the compiled-in text on first use and later
 * calls share that one instance. Scoring and explaining both look features up in the same hash,
 * where a feature the model has not learnt weighs 0 and so changes nothing.
 */
#include "question_model.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

Q_DECLARE_LOGGING_CATEGORY(lcVelquorJudge)

namespace server {

// The text of question_model.tsv, compiled in by CMake (question_model_data.cpp).
extern const char *const kQuestionModelData;

QuestionModel::QuestionModel(QHash<QString, double> weights, double bias, double threshold,
                             std::optional<double> thresholdWithRules)
    : weights_(std::move(weights)),
      bias_(bias),
      threshold_(threshold),
      thresholdWithRules_(thresholdWithRules.value_or(threshold)) {}

std::optional<QuestionModel> QuestionModel::parse(const QString &text) {
    QHash<QString, double> weights;
    std::optional<double> bias;
    std::optional<double> threshold;
    std::optional<double> thresholdWithRules;
    for (const auto &line : text.split(u'\n')) {
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        const auto columns = line.split(u'\t');
        bool ok = false;
        // A line needs exactly two columns with a number in the second. With any other column
        // count `ok` stays false, and one such line rejects the whole text rather than loading
        // half a model.
        const double value = columns.size() == 2 ? columns[1].toDouble(&ok) : 0;
        if (!ok || columns[0].isEmpty()) return std::nullopt;
        if (columns[0] == u"threshold") {
            threshold = value;
        } else if (columns[0] == u"threshold with rules") {
            thresholdWithRules = value;
        } else if (columns[0] == u"bias") {
            bias = value;
        } else {
            weights.insert(columns[0], value);
        }
    }
    // "threshold with rules" may be missing: the constructor then uses the plain threshold for
    // both cases.
    if (!bias || !threshold || weights.isEmpty()) return std::nullopt;
    return QuestionModel(std::move(weights), *bias, *threshold, thresholdWithRules);
}

QString QuestionModel::serialize(const QStringList &comments) const {
    QString out;
    for (const auto &comment : comments) out += QStringLiteral("# ") + comment + u'\n';
    // Six significant digits are kept, so a model parsed back can differ slightly from the one in
    // memory.
    out += QStringLiteral("threshold\t%1\nthreshold with rules\t%2\nbias\t%3\n")
               .arg(QString::number(threshold_, 'g', 6),
                    QString::number(thresholdWithRules_, 'g', 6), QString::number(bias_, 'g', 6));
    // Sorted, so that retraining on the same corpus gives the same file.
    auto features = weights_.keys();
    std::sort(features.begin(), features.end());
    for (const auto &feature : features) {
        out += feature + u'\t' + QString::number(weights_.value(feature), 'g', 6) + u'\n';
    }
    return out;
}

const QuestionModel &QuestionModel::embedded() {
    static const QuestionModel model = [] {
        if (auto parsed = parse(QString::fromUtf8(kQuestionModelData))) return *std::move(parsed);
        qCWarning(lcVelquorJudge) << "the question model is damaged; judging by the rules alone";
        return QuestionModel();
    }();
    return model;
}

double QuestionModel::score(const QStringList &features) const {
    double sum = bias_;
    // A feature listed twice counts twice. With bias -1 and weights 0.8 and 0.6 for the two
    // features present, the score is 0.4.
    for (const auto &feature : features) sum += weights_.value(feature);
    return sum;
}

QList<QuestionModel::Contribution> QuestionModel::strongest(const QStringList &features,
                                                            bool towardsAnswer, int count) const {
    QList<Contribution> out;
    for (const auto &feature : features) {
        const double weight = weights_.value(feature);
        if (towardsAnswer ? weight > 0 : weight < 0) out.append({feature, weight});
    }
    // Weights against answering are negative, so the order goes by magnitude; equal weights keep
    // the order of `features`.
    std::stable_sort(out.begin(), out.end(), [](const Contribution &a, const Contribution &b) {
        return std::abs(a.weight) > std::abs(b.weight);
    });
    if (out.size() > count) out.resize(count);
    return out;
}

}  // namespace server
