#include "overlay_state_chip.h"

#include "src/theme/app_theme.h"

OverlayStateChip::OverlayStateChip(QWidget *parent) : PlainTextLabel(parent) {
    setObjectName(QStringLiteral("overlayStateChip"));
    setAccessibleDescription(QStringLiteral("Session state"));
    setAlignment(Qt::AlignCenter);
    setWordWrap(false);
    setText(label(_phase));
    setAccessibleName(label(_phase));
    _restyle();
}

QString OverlayStateChip::label(Phase phase) {
    switch (phase) {
        case Phase::Listening:
            return QStringLiteral("Listening");
        case Phase::HearingQuestion:
            return QStringLiteral("Hearing a question");
        case Phase::WritingAnswer:
            return QStringLiteral("Writing an answer");
        case Phase::AnswerReady:
            return QStringLiteral("Answer ready");
        case Phase::Paused:
            return QStringLiteral("Paused");
        case Phase::Problem:
            return QStringLiteral("Problem");
    }
    return {};
}

QColor OverlayStateChip::colour(Phase phase) {
    const AppTheme theme = AppTheme::light();
    // Calm blue while nothing happens; plain white, the brightest, while the
    // interviewer speaks; amber while the answer is written; green once it
    // can be said; grey when paused; red for a problem.
    switch (phase) {
        case Phase::Listening:
            return theme.link;
        case Phase::HearingQuestion:
            return theme.onSurface;
        case Phase::WritingAnswer:
            return theme.warning;
        case Phase::AnswerReady:
            return theme.success;
        case Phase::Paused:
            return AppTheme::withOpacity(theme.onSurface, 0.6);
        case Phase::Problem:
            return theme.danger;
    }
    return theme.onSurface;
}

void OverlayStateChip::setPhase(Phase phase) {
    if (phase == _phase) return;
    _phase = phase;
    setText(label(phase));
    // Qt tells assistive technology of the new name; only real changes reach
    // it, so the once-a-second refresh is not announced.
    setAccessibleName(label(phase));
    _restyle();
}

void OverlayStateChip::_restyle() {
    const QColor colour = OverlayStateChip::colour(_phase);
    // A style sheet of its own: the colour is the state, and the overlay's
    // sheet would otherwise have to list every state.
    setStyleSheet(QStringLiteral("QLabel#overlayStateChip { color: %1; background: %2; "
                                 "border: 1px solid %3; border-radius: 9px; padding: 1px 10px; "
                                 "font-weight: 700; font-size: 12px; }")
                      .arg(AppTheme::css(colour),
                           AppTheme::css(AppTheme::withOpacity(colour, 0.16)),
                           AppTheme::css(AppTheme::withOpacity(colour, 0.7))));
}
