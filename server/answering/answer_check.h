#pragma once

#include "answer_engine.h"

#include <QString>

namespace server {

// The fact check every answer must pass before the candidate sees it: said
// as the candidate ("I", never "the candidate" or "she"), naming no
// employer and quoting no figure that the resume, the documents or the
// question do not hold. The composer's answers pass it by construction; a
// language model's answer that fails it is replaced by the composer's.
namespace answer_check {

// Empty when the answer passes; otherwise why not, without personal text.
QString fault(const QString &answer, const AnswerRequest &request);

}  // namespace answer_check

}  // namespace server
