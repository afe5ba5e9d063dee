#pragma once

#include "question_context.h"
#include "question_rules.h"

#include <QStringList>

// What the question judge's model weighs for a turn.
namespace server::judging {

// The turn's own features and those of the turn before it.
QStringList featuresWithContext(const RulesOutcome &rules, QuestionContext::Before context);

}  // namespace server::judging
