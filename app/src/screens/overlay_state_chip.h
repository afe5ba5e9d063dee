#pragma once

#include "interview_session_model.h"

#include "src/theme/plain_text_label.h"

#include <QColor>
#include <QString>

// The overlay header's coloured chip naming the session's one state
// ("Listening", "Hearing a question", …). Screen readers hear each new state:
// the chip's accessible name changes with it, which AT-SPI reports as a name
// change of the label (Qt 6.4 has no live-region attribute to add "polite").
class OverlayStateChip : public PlainTextLabel {
    Q_OBJECT
public:
    using Phase = InterviewSessionModel::SessionPhase;

    explicit OverlayStateChip(QWidget *parent = nullptr);

    void setPhase(Phase phase);
    Phase phase() const { return _phase; }

    static QString label(Phase phase);
    // The chip's text and border colour, from the theme.
    static QColor colour(Phase phase);

private:
    void _restyle();

    Phase _phase = Phase::Listening;
};
