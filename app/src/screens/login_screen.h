#pragma once

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class AuthController;
class QBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;

// What the signed-out user sees: the product, one way in ("Continue with
// Google") and a way to cancel a sign-in that waits for the browser. The
// screen never navigates: a successful sign-in turns the controller
// authenticated and the auth gate replaces the screen.
class LoginScreen : public QWidget {
    Q_OBJECT
public:
    // Layouts at or above this width put the hero and the card side by side.
    static constexpr int kWideLayoutWidth = 900;

    explicit LoginScreen(AuthController &authController, QWidget *parent = nullptr);
    ~LoginScreen() override;

    bool busy() const { return _busy; }
    const std::optional<QString> &signInError() const { return _signInError; }
    bool compact() const { return _compact; }

    // Runs one sign-in action with the screen's busy and error handling.
    QCoro::Task<void> _run(std::function<QCoro::Task<void>()> action);
    // Asks the controller to cancel the running attempt; only while busy.
    QCoro::Task<void> _cancelSignIn();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _build();
    void _setCompact(bool compact);
    void _refresh();
    void _fitHeadline();

    AuthController &_authController;
    bool _busy = false;
    std::optional<QString> _signInError;
    bool _cancelRequested = false;
    bool _compact = false;
    int _headlineSize = 0;

    QScrollArea *_scroll = nullptr;
    QWidget *_main = nullptr;
    QBoxLayout *_mainLayout = nullptr;
    QWidget *_hero = nullptr;
    QLabel *_headline = nullptr;
    QLabel *_paragraph = nullptr;
    QBoxLayout *_paragraphRow = nullptr;
    QLabel *_eyebrow = nullptr;
    QWidget *_heroVisual = nullptr;
    QWidget *_authCard = nullptr;
    QPushButton *_googleButton = nullptr;
    QPushButton *_cancelButton = nullptr;
    QLabel *_errorLabel = nullptr;
};
