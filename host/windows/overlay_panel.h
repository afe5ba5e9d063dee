#pragma once

#include <QPointer>
#include <QWidget>

namespace host {

// The floating window that shows the application's view during a session:
// frameless, translucent, above other windows, never taking the keyboard
// focus when shown.
class OverlayPanel : public QWidget {
    Q_OBJECT

public:
    OverlayPanel();

    // The application's view fills the panel; setting one takes it over from
    // whichever window held it.
    void setContent(QWidget *view);
    // Gives the view up (it is left without a parent, hidden).
    QWidget *takeContent();
    QWidget *content() const { return content_; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QPointer<QWidget> content_;
};

}  // namespace host
