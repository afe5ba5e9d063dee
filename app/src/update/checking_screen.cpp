/*
 * Switches one centred column between two states, a running check and a problem. The constructor
 * builds both sets of widgets once; showChecking and showProblem then only hide, show and relabel
 * them, so nothing is created or freed on a change. The accessible name of the group follows the
 * state, and _announce raises an alert on that group. A press of the retry button goes out as
 * retryRequested and changes nothing here, so the owner has to call showChecking itself.
 */
#include "checking_screen.h"

#include "src/theme/app_theme.h"
#include "src/theme/progress_spinner.h"

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kCheckingName = QStringLiteral("Checking for application updates");
const QString kProblemName = QStringLiteral("Velquor cannot reach its service");

QLabel *centredLabel(const QString &name, AppTheme::Variant variant, QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    AppTheme::setVariant(label, variant);
    return label;
}

// Text and accessible name change together: an explicit accessible name takes precedence over the
// label's text, so a plain setText later would leave a screen reader with the old words.
void setText(QLabel *label, const QString &text) {
    label->setText(text);
    label->setAccessibleName(text);
}

}  // namespace

CheckingScreen::CheckingScreen(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("checkingForUpdatesScreen"));
    _outer = new QVBoxLayout(this);
    // Pairs with the equal stretch added after the group; the two share the spare height and so
    // centre the column vertically.
    _outer->addStretch(1);
    _group = new QWidget(this);
    _group->setObjectName(QStringLiteral("checkingForUpdatesGroup"));
    _group->setAccessibleName(kCheckingName);
    auto *column = new QVBoxLayout(_group);
    column->setSpacing(14);
    _spinner = new ProgressSpinner(28, _group);
    column->addWidget(_spinner, 0, Qt::AlignHCenter);
    auto *title = centredLabel(QStringLiteral("checkingTitle"), AppTheme::Variant::title, _group);
    setText(title, QStringLiteral("Velquor"));
    column->addWidget(title);
    _line = centredLabel(QStringLiteral("checkingLine"), AppTheme::Variant::helper, _group);
    setText(_line, QStringLiteral("Checking for updates…"));
    column->addWidget(_line);
    _problem = centredLabel(QStringLiteral("checkingProblem"), AppTheme::Variant::body, _group);
    _problem->setWordWrap(true);
    column->addWidget(_problem);
    // Selectable, so the command can be copied into a terminal.
    _command = centredLabel(QStringLiteral("checkingCommand"), AppTheme::Variant::helper, _group);
    _command->setWordWrap(true);
    _command->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont mono = _command->font();
    mono.setFamily(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    _command->setFont(mono);
    column->addWidget(_command);
    _retry = new QPushButton(QStringLiteral("Check again"), _group);
    _retry->setObjectName(QStringLiteral("checkingRetry"));
    _retry->setAccessibleName(QStringLiteral("Check again"));
    AppTheme::setVariant(_retry, AppTheme::Variant::secondaryButton);
    connect(_retry, &QPushButton::clicked, this, &CheckingScreen::retryRequested);
    column->addSpacing(4);
    column->addWidget(_retry);
    _outer->addWidget(_group);
    _outer->addStretch(1);
    showChecking();
}

// The group's name is set before _announce, because the alert is raised on the group and would
// otherwise carry the checking name. If the screen is not visible yet, _announce does nothing and
// showEvent makes the announcement later.
void CheckingScreen::showProblem(const QString &text, const QString &command, bool retry) {
    _spinner->hide();
    _line->hide();
    setText(_problem, text);
    _problem->show();
    setText(_command, command);
    _command->setVisible(!command.isEmpty());
    _retry->setVisible(retry);
    _group->setAccessibleName(kProblemName);
    _announce();
}

void CheckingScreen::showChecking() {
    _spinner->show();
    _line->show();
    _problem->hide();
    _command->hide();
    _retry->hide();
    _group->setAccessibleName(kCheckingName);
}

// Reads the label's own hidden flag. isVisible would also be false while the screen or a parent is
// not shown, and would deny a problem that is already set.
bool CheckingScreen::showsProblem() const {
    return !_problem->isHidden();
}

// The column keeps a readable width and stays centred. Its margins do that
// rather than an alignment, with which the layout would ignore how tall the
// wrapped lines need to be.
void CheckingScreen::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    constexpr int kColumn = 460;
    constexpr int kMargin = 24;
    // At a width of 1000 each side gets (1000 - 460) / 2 = 270, which leaves 460 for the column.
    // At 500 the half is 20, so the minimum of 24 applies and the column shrinks to 452.
    const int side = std::max(kMargin, (width() - kColumn) / 2);
    _outer->setContentsMargins(side, kMargin, side, kMargin);
}

void CheckingScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    _announce();
}

// Tells assistive technology that the live region has new content; Qt
// Widgets has no live-region role, so the group's name is announced as an alert.
void CheckingScreen::_announce() {
    if (!QAccessible::isActive() || !_group->isVisible()) return;
    QAccessibleEvent event(_group, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}
