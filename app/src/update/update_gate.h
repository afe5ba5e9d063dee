#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class CheckingScreen;
class DesktopUpdateController;
class QLabel;
namespace toolkit {
class Clock;
class Timer;
}  // namespace toolkit

// The outermost view: starts the update controller, holds the application
// back until the first check has finished, blocks it when that check requires
// an update, and otherwise shows it with the optional-update banner on top.
//
// The child is made by `childFactory` only once nothing blocks it, and then
// kept (its state lives as long as the gate).
class UpdateGate : public QWidget {
    Q_OBJECT
public:
    using ChildFactory = std::function<QWidget *(QWidget *parent)>;

    // `controller` and `clock` must outlive the gate; the gate never disposes
    // the controller. `clock` times the snack-bar message.
    UpdateGate(DesktopUpdateController &controller, ChildFactory childFactory,
               toolkit::Clock &clock, QWidget *parent = nullptr);
    ~UpdateGate() override;

    // A gate re-created with another controller keeps its state and starts
    // the new controller.
    void setController(DesktopUpdateController &controller);
    DesktopUpdateController &controller() const { return *_controller; }

    // The child once built, else null.
    QWidget *child() const { return _child; }

    // Opens the release's download page; when that fails while `context` is
    // still there, shows why in a snack-bar message at the bottom of the window.
    static void _openDownload(QWidget *context, DesktopUpdateController &controller);

    // Shows `text` for a few seconds at the bottom of the gate.
    void showSnackBar(const QString &text);
    // The message now shown, or empty.
    QString snackBarText() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _listen();
    void _scheduleRefresh();
    void _refresh();
    void _placeOverlays();

    DesktopUpdateController *_controller;
    ChildFactory _childFactory;
    toolkit::Clock &_clock;
    int _listenerId = 0;
    bool _refreshPending = false;

    CheckingScreen *_checkingScreen = nullptr;
    QWidget *_requiredScreen = nullptr;
    QPointer<QWidget> _child;
    QWidget *_banner = nullptr;
    QLabel *_snackBar = nullptr;
    std::unique_ptr<toolkit::Timer> _snackBarTimer;
};
