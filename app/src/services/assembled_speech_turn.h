#pragma once

#include <QString>

#include <optional>

// A finished speaker turn: non-empty text and, when any final segment carried
// one, its word-weighted confidence in 0..1.
struct AssembledSpeechTurn {
    QString text;
    std::optional<double> confidence;
    // When the turn before this one was handed out from interim text and the
    // service has since gone on recognising that same speech: that turn's
    // text, which this one replaces. Empty otherwise.
    QString revises = {};
};
