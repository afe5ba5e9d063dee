#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace server {

// The interview language model and the words it adds to the decoder's
// dictionary, as compiled into the server (see tools/build_interview_lm.cpp).
namespace interview_language_model {

// A file holding the model, written once per process (the decoder library
// reads models only from files); empty when it could not be written.
QString arpaPath();

// The model's words that the general dictionary lacks, with their phones.
const QList<QPair<QString, QString>> &extraWords();

}  // namespace interview_language_model

}  // namespace server
