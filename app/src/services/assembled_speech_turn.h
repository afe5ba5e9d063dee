#pragma once

#include <QString>

#include <optional>

// A finished speaker turn: non-empty text and, when any final segment carried
// one, its word-weighted confidence in 0..1.
struct AssembledSpeechTurn {
    QString text;
    std::optional<double> confidence;
};
