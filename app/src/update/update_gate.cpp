/*
 * Decides what the window shows while the update controller works: a checking screen, a blocking
 * update page, or the application with an optional banner on top. Controller notifications are
 * gathered into one _refresh() per turn of the event loop, which derives visibility and texts from
 * the controller's present state. The application widget is built by the factory when the gate
 * first opens and is afterwards only shown or hidden. Clicks start detached controller coroutines,
 * whose effects come back as further notifications. When the download page cannot be opened, the
 * message goes from the clicked screen up to the gate and appears as a snack bar.
 */
#include "update_gate.h"

#include "checking_screen.h"
#include "desktop_update.h"

#include "src/platform/build_info.h"
#include "src/services/service_origin.h"
#include "src/theme/app_theme.h"
#include "src/theme/plain_text_label.h"
#include "src/theme/progress_spinner.h"
#include "toolkit/clock.h"

#include <QAccessible>
#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr toolkit::Milliseconds kSnackBarDuration{4000};

// Lets a controller operation run on its own. The operations the gate starts
// never fail by contract; a top-level coroutine still must not lose an
// exception, whatever the future holds.
template <typename T>
QCoro::Task<void> detach(QCoro::Task<T> operation) {
    try {
        // The operation was moved into this frame, so it lives until it ends even though callers
        // drop the returned task.
        co_await std::move(operation);
    } catch (...) {
    }
}

// Serves only the fallback text in _openDownload(), for when the controller holds no message of
// its own.
QString serviceHost() {
    return QUrl(buildinfo::serviceOrigin()).host();
}

// Tells assistive technology that a live region has new content; Qt Widgets
// has no live-region role, so the group's name is announced as an alert.
void announce(QWidget *group) {
    // A hidden group is skipped, so callers must show the widget first and announce it afterwards.
    if (!QAccessible::isActive() || !group->isVisible()) return;
    QAccessibleEvent event(group, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

// The update mark: a circle with an arrow pointing down into it.
QPixmap updateIcon(int size, const QColor &color) {
    // Coordinates are fractions of s, so the mark keeps its proportions at both sizes used here,
    // 26 and 44.
    return AppTheme::paintedIcon(size, [&color](QPainter &painter, qreal s) {
        painter.setPen(QPen(color, s * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock. The
        // arc starts at 60 degrees and runs 300, which leaves the gap at the upper right, between
        // 0 and 60.
        painter.drawArc(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8), 60 * 16, 300 * 16);
        painter.drawLine(QPointF(s * 0.5, s * 0.28), QPointF(s * 0.5, s * 0.64));
        painter.drawPolyline(QPolygonF{QPointF(s * 0.36, s * 0.5), QPointF(s * 0.5, s * 0.64),
                                       QPointF(s * 0.64, s * 0.5)});
    });
}

// A download arrow over a base line, for the download button.
QIcon downloadIcon(int size, const QColor &color) {
    return QIcon(AppTheme::paintedIcon(size, [&color](QPainter &painter, qreal s) {
        painter.setPen(QPen(color, s * 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawLine(QPointF(s * 0.5, s * 0.12), QPointF(s * 0.5, s * 0.62));
        painter.drawPolyline(QPolygonF{QPointF(s * 0.28, s * 0.42), QPointF(s * 0.5, s * 0.64),
                                       QPointF(s * 0.72, s * 0.42)});
        painter.drawLine(QPointF(s * 0.18, s * 0.86), QPointF(s * 0.82, s * 0.86));
    }));
}

QLabel *makeLabel(const QString &name, AppTheme::Variant variant, QWidget *parent) {
    auto *label = new PlainTextLabel(parent);
    // Plain text always: messages and notes come from the release manifest.
    label->setObjectName(name);
    // Wrapping also lets heightForWidth() grow as the width shrinks, which the banner's
    // layoutFor() relies on.
    label->setWordWrap(true);
    AppTheme::setVariant(label, variant);
    return label;
}

// Sets both texts together; an accessible name set once would otherwise go stale when the visible
// text changes.
void setText(QLabel *label, const QString &text) {
    label->setText(text);
    label->setAccessibleName(text);
}

// A button that can swap its icon or its label for a small spinner while
// work runs, keeping its accessible name.
class BusyButton : public QPushButton {
public:
    BusyButton(const QString &text, QWidget *parent) : QPushButton(text, parent), _text(text) {
        setAccessibleName(text);
        _spinner = new ProgressSpinner(18, this);
        // The spinner lies over the button as its child; mouse events pass through it to the
        // button.
        _spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
        _spinner->hide();
    }

    void setLabel(const QString &text) {
        _text = text;
        setAccessibleName(text);
        // While the spinner stands in for the label, the new text is only stored; setBusy(false)
        // shows it later.
        if (!_busy || !_hideLabelWhileBusy) setText(_shown());
    }
    void setIdleIcon(const QIcon &icon) {
        _icon = icon;
        if (!_busy) setIcon(icon);
        // The text is set again because its two-space gap depends on whether there is an icon.
        setText(_shown());
    }
    // Busy: disabled; the spinner replaces the icon, or the label when the
    // button has no icon.
    void setBusy(bool busy) {
        _busy = busy;
        setEnabled(!busy);
        // Tests the stored idle icon, not the one on display, so repeated busy calls give the same
        // answer after the next line has removed the visible icon.
        _hideLabelWhileBusy = _icon.isNull();
        setIcon(busy ? QIcon() : _icon);
        setText(busy && _hideLabelWhileBusy ? QString() : _shown());
        // Read after setEnabled(), because palette() answers for the widget's current state: a
        // busy button yields the disabled text colour.
        _spinner->setColor(palette().color(QPalette::ButtonText));
        _spinner->setVisible(busy);
        _placeSpinner();
    }
    bool isBusy() const { return _busy; }

protected:
    void resizeEvent(QResizeEvent *event) override {
        QPushButton::resizeEvent(event);
        _placeSpinner();
    }

private:
    // The style puts no gap between icon and label; two spaces make one.
    QString _shown() const { return _icon.isNull() ? _text : QStringLiteral("  ") + _text; }

    // Centres the spinner when it stands alone, and otherwise puts it 8 pixels left of the centred
    // label. With a button 300 wide, text 120 wide and a spinner 18 wide, x is 90 - 18 - 8 = 64.
    // The lower bound of 4 keeps it inside a tight button. It has to run again whenever the size
    // or the busy state changes.
    void _placeSpinner() {
        const QSize box = _spinner->size();
        int x = (width() - box.width()) / 2;
        if (!_hideLabelWhileBusy) {
            // Where the icon sat: just before the centred label.
            const int textWidth = fontMetrics().horizontalAdvance(_text);
            x = (width() - textWidth) / 2 - box.width() - 8;
        }
        _spinner->move(std::max(4, x), (height() - box.height()) / 2);
    }

    QString _text;
    QIcon _icon;
    ProgressSpinner *_spinner;
    bool _busy = false;
    bool _hideLabelWhileBusy = true;
};

// Page that blocks the application until it is replaced. The constructor only builds the widgets;
// texts that depend on the release, and the buttons' connections, come from refresh(), so the page
// does nothing useful before its first refresh.
class RequiredUpdateScreen : public QWidget {
public:
    RequiredUpdateScreen(QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("requiredUpdateScreen"));
        const AppTheme theme = AppTheme::light();
        auto *outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        auto *scroll = new QScrollArea(this);
        // The page follows the viewport's width and scrolls vertically only, so long release notes
        // stay reachable in a small window.
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto *page = new QWidget(scroll);
        auto *pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(24, 24, 24, 24);
        // Together with the equal stretch added after the card, this centres the card vertically
        // when there is room to spare.
        pageLayout->addStretch(1);

        _card = new QFrame(page);
        _card->setObjectName(QStringLiteral("requiredUpdateCard"));
        _card->setAccessibleName(QStringLiteral("A required application update is available"));
        AppTheme::setVariant(_card, AppTheme::Variant::card);
        _card->setMaximumWidth(620);
        _card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto *column = new QVBoxLayout(_card);
        column->setContentsMargins(30, 28, 30, 28);
        column->setSpacing(12);

        auto *icon = new PlainTextLabel(_card);
        icon->setObjectName(QStringLiteral("requiredUpdateIcon"));
        icon->setPixmap(updateIcon(44, theme.accent));
        icon->setAccessibleName(QStringLiteral("Update"));
        column->addWidget(icon, 0, Qt::AlignLeft);

        auto *heading =
            makeLabel(QStringLiteral("requiredUpdateHeading"), AppTheme::Variant::title, _card);
        setText(heading, QStringLiteral("Update required"));
        column->addWidget(heading);

        _message =
            makeLabel(QStringLiteral("requiredUpdateMessage"), AppTheme::Variant::body, _card);
        column->addWidget(_message);
        _versions =
            makeLabel(QStringLiteral("requiredUpdateVersions"), AppTheme::Variant::helper, _card);
        column->addWidget(_versions);

        _notesHeading = makeLabel(QStringLiteral("requiredUpdateNotesHeading"),
                                  AppTheme::Variant::heading, _card);
        setText(_notesHeading, QStringLiteral("What’s new"));
        column->addSpacing(4);
        column->addWidget(_notesHeading);
        _notes = makeLabel(QStringLiteral("requiredUpdateNotes"), AppTheme::Variant::body, _card);
        column->addWidget(_notes);

        _error = makeLabel(QStringLiteral("requiredUpdateError"), AppTheme::Variant::error, _card);
        column->addWidget(_error);

        column->addSpacing(8);
        _download = new BusyButton(QString(), _card);
        _download->setObjectName(QStringLiteral("downloadUpdateButton"));
        AppTheme::setVariant(_download, AppTheme::Variant::primaryButton);
        _download->setIdleIcon(downloadIcon(18, theme.onAccent));
        _download->setIconSize(QSize(18, 18));
        column->addWidget(_download);

        column->addSpacing(4);
        _checkAgain = new QPushButton(_card);
        _checkAgain->setObjectName(QStringLiteral("checkAgainButton"));
        AppTheme::setVariant(_checkAgain, AppTheme::Variant::secondaryButton);
        column->addWidget(_checkAgain);

        pageLayout->addWidget(_card, 0, Qt::AlignHCenter);
        pageLayout->addStretch(1);
        scroll->setWidget(page);
        outer->addWidget(scroll);
    }

    // The 48 subtracted below is the page's left and right margin of 24 each. A window 500 wide
    // gives a card of 452, one 800 wide gives 620, and one narrower than 48 gives 0 instead of a
    // negative width.
    void resizeEvent(QResizeEvent *event) override {
        QWidget::resizeEvent(event);
        // As wide as the window allows, up to the card's 620; a centred
        // layout item would otherwise shrink to its size hint.
        _card->setFixedWidth(std::clamp(width() - 48, 0, 620));
    }

    // Copies the controller's present state into the widgets; without a release it falls back to a
    // general message and empty versions. The gate calls it on every refresh that finds the update
    // blocking, so it has to bear repetition.
    void refresh(DesktopUpdateController &controller) {
        const std::optional<DesktopRelease> &release = controller.release();
        setText(_message, release ? release->forceUpdateMessage
                                  : QStringLiteral("Update required to continue."));
        const QString minimum = release ? release->minimumVersion : QString();
        setText(_versions, QStringLiteral("Installed: ") + controller.installedVersion() +
                               QStringLiteral("  •  Required: ") + minimum +
                               QStringLiteral(" or later"));
        QStringList notes;
        if (release)
            for (const QString &note : release->releaseNotes) notes << QStringLiteral("• ") + note;
        _notesHeading->setVisible(!notes.isEmpty());
        _notes->setVisible(!notes.isEmpty());
        setText(_notes, notes.join(QLatin1Char('\n')));
        // The controller keeps a single message, so this line shows a failed check as well as a
        // download page that did not open.
        const std::optional<QString> &error = controller.errorMessage();
        _error->setVisible(error.has_value());
        setText(_error, error.value_or(QString()));

        _download->setLabel(QStringLiteral("Download version ") +
                            (release ? release->latestVersion : QString()));
        // This button has an icon, so being busy swaps the icon for the spinner and leaves the
        // version in the label readable.
        _download->setBusy(controller.openingDownload());
        const bool checking = controller.status() == UpdateCheckStatus::checking;
        _checkAgain->setEnabled(!checking);
        const QString label =
            checking ? QStringLiteral("Checking…") : QStringLiteral("Check again");
        _checkAgain->setText(label);
        _checkAgain->setAccessibleName(label);

        // The controller may have been exchanged since the last refresh, and connections add up.
        // Without dropping the old ones, a single click would start one operation per past
        // refresh.
        _download->disconnect(this);
        _checkAgain->disconnect(this);
        DesktopUpdateController *target = &controller;
        connect(_download, &QPushButton::clicked, this,
                [this, target] { UpdateGate::_openDownload(this, *target); });
        connect(_checkAgain, &QPushButton::clicked, this, [target] { detach(target->checkNow()); });
        // Announced at the first refresh that finds the page on screen; later refreshes of a
        // visible page stay silent. The gate therefore shows the page before it calls refresh().
        if (_wasHidden && isVisible()) announce(_card);
        _wasHidden = !isVisible();
    }

private:
    QFrame *_card;
    QLabel *_message;
    QLabel *_versions;
    QLabel *_notesHeading;
    QLabel *_notes;
    QLabel *_error;
    BusyButton *_download;
    QPushButton *_checkAgain;
    bool _wasHidden = true;
};

// A dark card at the top of the window. Its items flow onto further lines,
// right-aligned, when the window is narrow; Qt has no flow layout, so the
// banner places them itself.
class OptionalUpdateBanner : public QFrame {
public:
    static constexpr int kMaxWidth = 720;
    static constexpr int kPadding = 14;
    static constexpr int kGap = 10;

    explicit OptionalUpdateBanner(QWidget *parent) : QFrame(parent) {
        setObjectName(QStringLiteral("optionalUpdateBanner"));
        AppTheme::setVariant(this, AppTheme::Variant::popup);
        const AppTheme theme = AppTheme::light();
        _icon = new PlainTextLabel(this);
        _icon->setPixmap(updateIcon(26, theme.accent));
        // layoutFor() and preferredWidth() count the icon as 26 wide, so the three places must
        // change together.
        _icon->setFixedSize(26, 26);
        _icon->setAccessibleName(QStringLiteral("Update"));
        _message =
            makeLabel(QStringLiteral("optionalUpdateMessage"), AppTheme::Variant::body, this);
        _later = new QPushButton(QStringLiteral("Later"), this);
        _later->setObjectName(QStringLiteral("laterButton"));
        _later->setAccessibleName(QStringLiteral("Later"));
        AppTheme::setVariant(_later, AppTheme::Variant::textButton);
        _update = new BusyButton(QStringLiteral("Update now"), this);
        _update->setObjectName(QStringLiteral("updateNowButton"));
        // A filled button, but compact: the banner's, not a full-width one.
        _update->setStyleSheet(
            QStringLiteral(
                "QPushButton { background: %1; color: %2; border: none; border-radius: 12px;"
                " padding: 0 16px; min-height: 38px; max-height: 38px; font-weight: 700; }"
                "QPushButton:disabled { background: %3; }")
                .arg(AppTheme::css(theme.accent), AppTheme::css(theme.onAccent),
                     AppTheme::css(AppTheme::withOpacity(theme.accent, 0.45))));
        // Fixes the width that the full label needs. This button has no icon, so its label
        // vanishes while busy and the size hint shrinks with it.
        _update->setMinimumWidth(_update->sizeHint().width());
    }

    void refresh(DesktopUpdateController &controller) {
        const QString latest =
            controller.release() ? controller.release()->latestVersion : QString();
        setAccessibleName(QStringLiteral("Application update ") + latest +
                          QStringLiteral(" is available"));
        // The first wording applies when a required update turned up after the application was
        // already open: the user may finish before updating.
        setText(_message,
                controller.requiredOnNextLaunch()
                    ? QStringLiteral("A required update is available. Finish your current "
                                     "interview, then update before your next launch.")
                    : QStringLiteral("Version ") + latest +
                          QStringLiteral(" is available. You are using ") +
                          controller.installedVersion() + QStringLiteral("."));
        // An offer cannot be put off while its download page is being opened.
        _later->setEnabled(!controller.openingDownload());
        _update->setBusy(controller.openingDownload());
        // Connections are renewed here as on the blocking page, so clicks reach the present
        // controller once.
        _later->disconnect(this);
        _update->disconnect(this);
        DesktopUpdateController *target = &controller;
        connect(_later, &QPushButton::clicked, this,
                [target] { detach(target->dismissOptional()); });
        connect(_update, &QPushButton::clicked, this,
                [this, target] { UpdateGate::_openDownload(this, *target); });
    }

    // Lays the items out for a banner `width` wide; returns the height needed.
    int layoutFor(int width) {
        const int inner = width - 2 * kPadding;
        // At least 260 and at most 430 wide. A banner of 720 has an inner width of 692 and a
        // message of 430. A banner of 300 has an inner width of 272, where the remaining 236 is
        // raised to 260, so the message moves to a row of its own. The min() lowers the bound in
        // still narrower banners: at 200 the message takes the whole inner 172.
        const int messageWidth = std::clamp(inner - 26 - kGap, std::min(260, inner), 430);
        const int messageHeight = _message->heightForWidth(messageWidth);
        struct Item {
            QWidget *widget;
            QSize size;
        };
        const Item items[] = {
            {_icon, _icon->size()},
            {_message, {messageWidth, messageHeight}},
            {_later, buttonSize(_later)},
            {_update, buttonSize(_update)},
        };
        // Greedy rows, each row right-aligned like wrapped text in a
        // right-to-left flow.
        std::vector<std::vector<Item>> rows(1);
        int used = 0;
        for (const Item &item : items) {
            const int need = (rows.back().empty() ? 0 : kGap) + item.size.width();
            // The first item of a row is placed whatever its width, so no row stays empty. Example
            // with an inner width of 472: the icon uses 26, the message adds 10 + 430 and makes
            // 466, which fits; a button 70 wide would reach 546 and opens the next row.
            if (!rows.back().empty() && used + need > inner) {
                rows.emplace_back();
                used = 0;
            }
            // The gap is worked out again, because a row opened just above has no item before this
            // one.
            used += (rows.back().empty() ? 0 : kGap) + item.size.width();
            rows.back().push_back(item);
        }
        int y = kPadding;
        for (const auto &row : rows) {
            // Starts one gap below zero, so that the gaps counted are only those between items:
            // for 26 and 430 the sum is -10 + 36 + 440 = 466.
            int rowWidth = -kGap, rowHeight = 0;
            for (const Item &item : row) {
                rowWidth += kGap + item.size.width();
                rowHeight = std::max(rowHeight, item.size.height());
            }
            // Moves the row to the right edge: a row of 466 in an inner width of 472 starts at 14
            // + 6 = 20. A row wider than the banner starts at the left padding instead of outside
            // it.
            int x = kPadding + std::max(0, inner - rowWidth);
            for (const Item &item : row) {
                item.widget->setGeometry(x, y + (rowHeight - item.size.height()) / 2,
                                         item.size.width(), item.size.height());
                x += item.size.width() + kGap;
            }
            y += rowHeight + kGap;
        }
        // The loop added a gap after the last row as well; it is taken back before the bottom
        // padding is added.
        return y - kGap + kPadding;
    }

    // The width the banner wants in one line, capped.
    int preferredWidth() {
        // Four items on one line: both paddings, the icon, three gaps, the widest message and the
        // buttons. With buttons of 80 and 120 the sum is 28 + 26 + 30 + 430 + 200 = 714, just
        // under the cap. A wider sum is cut to 720, and layoutFor() then wraps.
        const int natural = 2 * kPadding + 26 + 3 * kGap + 430 + buttonSize(_later).width() +
                            buttonSize(_update).width();
        return std::min(kMaxWidth, natural);
    }

private:
    // A busy button drops its label; it keeps the size it had with it.
    static QSize buttonSize(QWidget *button) {
        // Takes the larger value in each direction; for a busy update button that is the minimum
        // width fixed in the constructor.
        return button->sizeHint().expandedTo(button->minimumSize());
    }

    QLabel *_icon;
    QLabel *_message;
    QPushButton *_later;
    BusyButton *_update;
};

}  // namespace

// Keeps a pointer to the controller, which must outlive the gate because the destructor still
// calls it. The screens and overlays are all created before the closing _refresh(), which uses
// every one of them.
UpdateGate::UpdateGate(DesktopUpdateController &controller, ChildFactory childFactory,
                       toolkit::Clock &clock, QWidget *parent)
    : QWidget(parent),
      _controller(&controller),
      _childFactory(std::move(childFactory)),
      _clock(clock) {
    setObjectName(QStringLiteral("updateGate"));
    _checkingScreen = new CheckingScreen(this);
    // Reads _controller at the moment of the click, so this connection stays right after
    // setController().
    connect(_checkingScreen, &CheckingScreen::retryRequested, this,
            [this] { detach(_controller->checkNow()); });
    _requiredScreen = new RequiredUpdateScreen(this);
    _requiredScreen->hide();
    _banner = new OptionalUpdateBanner(this);
    _banner->hide();
    _snackBar = new PlainTextLabel(this);
    _snackBar->setObjectName(QStringLiteral("snackBar"));
    _snackBar->setWordWrap(true);
    _snackBar->setAlignment(Qt::AlignCenter);
    AppTheme::setVariant(_snackBar, AppTheme::Variant::body);
    const AppTheme theme = AppTheme::light();
    _snackBar->setStyleSheet(
        QStringLiteral(
            "QLabel { background: %1; color: %2; border-radius: 10px; padding: 12px 18px; }")
            .arg(AppTheme::css(QColor::fromRgba(0xF2222B3D)), AppTheme::css(theme.onSurface)));
    _snackBar->hide();
    _listen();
    // Called directly and not through the timer, so the right screen is set up before the gate is
    // first painted.
    _refresh();
}

UpdateGate::~UpdateGate() {
    // The listener holds a bare this and must not remain registered after the gate is gone.
    if (_controller) _controller->removeListener(_listenerId);
}

// Registers before it starts the initialisation, so that no notification from the start-up is
// missed.
void UpdateGate::_listen() {
    _listenerId = _controller->addListener([this] { _scheduleRefresh(); });
    // Memoised; a failed check is already the controller's state.
    detach(_controller->initialize());
}

// Moves the gate to another controller; passing the present one does nothing. An application
// widget already built is kept, but stays hidden until the new controller has completed its first
// check.
void UpdateGate::setController(DesktopUpdateController &controller) {
    if (&controller == _controller) return;
    // Must come before the pointer changes, since the id belongs to the old controller's list.
    _controller->removeListener(_listenerId);
    _controller = &controller;
    _listen();
    _scheduleRefresh();
}

void UpdateGate::_scheduleRefresh() {
    // Several notifications in one turn of the event loop give one rebuild.
    if (_refreshPending) return;
    _refreshPending = true;
    // With this as context object, Qt drops the call if the gate is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the refresh, so a notification that arrives during it schedules another
        // one instead of being lost.
        _refreshPending = false;
        _refresh();
    });
}

// Works out from the controller's state which one of checking, blocked and open holds, and sets
// every part to match. It depends on no earlier screen, except that _child exists once the gate
// has opened, so it may run at any time.
void UpdateGate::_refresh() {
    DesktopUpdateController &controller = *_controller;
    // Without its local server (plain http to this machine, which the App
    // never starts itself) the App could only fail at sign-in: before
    // the application opens, the first screen says what to start instead.
    const bool localServerDown = !_child && controller.hasCompletedCheck() &&
                                 controller.serviceUnreachable() &&
                                 ServiceOrigin::isLoopback(controller.serviceOrigin());
    // A retry sets the status to checking, which brings the progress view back. The unreachable
    // mark keeps its old value until that check ends, so the application stays closed meanwhile.
    if (localServerDown && controller.status() != UpdateCheckStatus::checking) {
        _checkingScreen->showProblem(
            QStringLiteral("No Velquor server answers at %1. Velquor does not start one "
                           "itself; start the local server with:")
                .arg(controller.serviceOrigin()),
            QStringLiteral("systemctl --user start velquor-server"), true);
    } else {
        _checkingScreen->showChecking();
    }
    // A missing local server counts as checking, so the same screen carries the problem text. Once
    // _child exists localServerDown is false, and a server lost later does not close the running
    // application.
    const bool checking = !controller.hasCompletedCheck() || localServerDown;
    const bool blocked = !checking && controller.requirement() == UpdateRequirement::required;
    const bool open = !checking && !blocked;

    // Built on first opening, so the application does not start behind a blocking page. Later
    // refreshes reuse the widget.
    if (open && !_child && _childFactory) {
        _child = _childFactory(this);
        // The gate may have had its last resize before the child existed, so the size is given
        // here.
        _child->setGeometry(rect());
    }
    _checkingScreen->setVisible(checking);
    _requiredScreen->setVisible(blocked);
    // Comes after setVisible(), because refresh() reads the page's visibility to decide on the
    // announcement.
    if (blocked) static_cast<RequiredUpdateScreen *>(_requiredScreen)->refresh(controller);
    // Hiding instead of deleting keeps the application's state if the gate closes again.
    if (_child) _child->setVisible(open);

    const bool banner = open && controller.showOptional();
    if (banner) static_cast<OptionalUpdateBanner *>(_banner)->refresh(controller);
    // Shown and announced only when it appears; a refresh of a visible banner changes its text
    // silently.
    if (banner && !_banner->isVisible()) {
        _banner->show();
        announce(_banner);
    } else if (!banner) {
        _banner->hide();
    }
    // New text can change the banner's height and its rows, so the positions follow every refresh.
    _placeOverlays();
}

// The screens and the child are in no layout, so their geometry is set by hand. The overlays come
// last, as they are placed relative to the new size.
void UpdateGate::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    _checkingScreen->setGeometry(rect());
    _requiredScreen->setGeometry(rect());
    if (_child) _child->setGeometry(rect());
    _placeOverlays();
}

// Places banner and snack bar even while hidden, so they appear in the right spot when shown. The
// banner hangs from the top edge and the snack bar stands on the bottom edge, both centred.
void UpdateGate::_placeOverlays() {
    constexpr int kEdge = 16;
    auto *banner = static_cast<OptionalUpdateBanner *>(_banner);
    // A window 500 wide leaves at most 468 for the banner; a wide one gives it its preferred
    // width. The outer max() prevents a negative width in windows narrower than 32.
    const int bannerWidth = std::max(0, std::min(banner->preferredWidth(), width() - 2 * kEdge));
    // This moves the banner's items as well as returning the height, so it must get the same width
    // that setGeometry() uses next.
    const int bannerHeight = banner->layoutFor(bannerWidth);
    banner->setGeometry((width() - bannerWidth) / 2, kEdge, bannerWidth, bannerHeight);
    // The child is created after the overlays and would otherwise be stacked above them.
    banner->raise();

    const int snackWidth = std::max(0, std::min(560, width() - 2 * kEdge));
    const int snackHeight = _snackBar->heightForWidth(snackWidth);
    // The top edge is computed from the height, so a message with more lines grows upwards and
    // keeps its distance from the bottom.
    _snackBar->setGeometry((width() - snackWidth) / 2, height() - kEdge - snackHeight, snackWidth,
                           snackHeight);
    _snackBar->raise();
}

// Shows text at the bottom of the gate for four seconds. A second message replaces the first and
// gets a new timer, so there is one bar and no queue.
void UpdateGate::showSnackBar(const QString &text) {
    _snackBar->setText(text);
    _snackBar->setAccessibleName(text);
    _snackBar->show();
    // The new text may wrap differently, so its height is worked out again.
    _placeOverlays();
    announce(_snackBar);
    // The callback is run by the clock, which may outlast the gate; the QPointer turns null when
    // the gate is destroyed.
    QPointer<UpdateGate> self(this);
    _snackBarTimer = _clock.singleShot(kSnackBarDuration, [self] {
        if (self) self->_snackBar->hide();
    });
}

// The label keeps its old text after hiding, so visibility decides whether there is a message.
QString UpdateGate::snackBarText() const {
    return _snackBar->isVisible() ? _snackBar->text() : QString();
}

// Shared by the blocking page and the banner, which pass themselves as context. The context is
// both the sign that somebody is still there to see a failure and the place from which the gate is
// looked up.
void UpdateGate::_openDownload(QWidget *context, DesktopUpdateController &controller) {
    // The lambda captures nothing: it is a temporary that is gone before the coroutine resumes,
    // while its parameters are kept in the coroutine's own frame.
    [](QPointer<QWidget> context, DesktopUpdateController *controller) -> QCoro::Task<void> {
        bool opened = false;
        try {
            opened = co_await controller->openDownload();
        } catch (...) {
        }
        // The controller outlives every screen that can start this, so it is
        // still there whenever the screen is.
        if (opened || !context) co_return;
        // openDownload() can return false without setting a message, as when another open is
        // already running, so a general text stands ready.
        const QString text = controller->errorMessage().value_or(
            QStringLiteral("The download page could not be opened. Visit ") + serviceHost() +
            QStringLiteral("."));
        // Climbs the parent chain to the nearest gate. Without one the loop ends and nothing is
        // shown.
        for (QWidget *widget = context; widget; widget = widget->parentWidget()) {
            if (auto *gate = qobject_cast<UpdateGate *>(widget)) {
                gate->showSnackBar(text);
                break;
            }
        }
    }(QPointer<QWidget>(context), &controller);
}
