#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;
class ProgressSpinner;

// The first screen: the product's name over "Checking for updates…" while the
// first check runs. When the App cannot go on (a refused service address, no
// local server answering) it says why in the same place, with the command
// that mends it, instead of a spinner that would never stop.
class CheckingScreen : public QWidget {
    Q_OBJECT
public:
    explicit CheckingScreen(QWidget *parent = nullptr);

    // `command`, when not empty, is shown selectable under `text`; `retry`
    // offers "Check again", which emits retryRequested.
    void showProblem(const QString &text, const QString &command = {}, bool retry = false);
    void showChecking();
    bool showsProblem() const;

Q_SIGNALS:
    void retryRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _announce();

    QVBoxLayout *_outer;
    QWidget *_group;
    ProgressSpinner *_spinner;
    QLabel *_line;
    QLabel *_problem;
    QLabel *_command;
    QPushButton *_retry;
};
