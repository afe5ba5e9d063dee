#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace server {

// A linear model over a turn's features (its words, word pairs and the rules'
// cues, named by QuestionJudge::features): the weighted sum of the features
// present, compared with a threshold. It decides the turns the rules cannot
// settle alone. The rules' own verdict counts through the threshold: a lower
// one where the rules would answer, so that the model overrules them only when
// it is sure, either way. Trained offline by train_question_model over the
// labelled corpus; the weights ship inside the server as question_model.tsv.
class QuestionModel {
public:
    // A feature present in a turn with its weight, for the verdict's reason.
    struct Contribution {
        QString feature;
        double weight = 0;
    };

    QuestionModel() = default;
    // Without `thresholdWithRules`, the rules' verdict does not count.
    QuestionModel(QHash<QString, double> weights, double bias, double threshold,
                  std::optional<double> thresholdWithRules = std::nullopt);

    // The text written by serialize(); nullopt for a damaged text.
    static std::optional<QuestionModel> parse(const QString &text);
    // "# comment" lines first, then "threshold", "threshold with rules", "bias"
    // and one feature per line.
    QString serialize(const QStringList &comments) const;

    // The model built into the server; an empty model if its data is damaged,
    // which leaves every verdict to the rules.
    static const QuestionModel &embedded();

    bool isEmpty() const { return weights_.isEmpty(); }
    // The turn deserves an answer when its score is above the threshold: the
    // first where the rules would not answer it, the second where they would.
    double score(const QStringList &features) const;
    double threshold() const { return threshold_; }
    double thresholdWithRules() const { return thresholdWithRules_; }
    // The features that pushed most towards the verdict, strongest first.
    QList<Contribution> strongest(const QStringList &features, bool towardsAnswer, int count) const;

private:
    QHash<QString, double> weights_;
    double bias_ = 0;
    double threshold_ = 0;
    double thresholdWithRules_ = 0;
};

}  // namespace server
