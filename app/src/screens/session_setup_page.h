#pragma once

#include <QStringList>
#include <QWidget>

class InterviewSessionModel;
class LastInterviewCard;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

// The setup face shown while no session runs: wallet, audio access, source,
// language, name, documents and, after a session, its notice and the last
// interview, all scrolling above a footer that keeps Start and what still
// blocks it in view. It draws the model and calls its operations; the
// account panel and the checkout are the shell's.
class SessionSetupPage : public QWidget {
    Q_OBJECT
public:
    explicit SessionSetupPage(InterviewSessionModel &model, QWidget *parent = nullptr);

    // Redraws every control from the model.
    void _refreshSetupFace();

Q_SIGNALS:
    void accountPanelRequested();
    void buyMinutesRequested();

private:
    void _buildSetupFace();
    void _rebuildReferenceTiles();
    void _buildFooter(QVBoxLayout *outer);
    void _refreshGlance();

    InterviewSessionModel &_model;
    QLineEdit *_nameController = nullptr;
    QScrollArea *_setupScrollController = nullptr;

    // Updated from the model by _refreshSetupFace.
    struct SetupWidgets {
        QLabel *wallet = nullptr;
        QPushButton *buyMinutes = nullptr;
        QToolButton *refreshWallet = nullptr;
        QLabel *microphoneIcon = nullptr;
        QWidget *microphoneSpinner = nullptr;
        QLabel *microphoneState = nullptr;
        QLabel *meetingIcon = nullptr;
        QLabel *meetingState = nullptr;
        QPushButton *permissionButton = nullptr;
        QLabel *permissionNote = nullptr;
        QComboBox *audioSource = nullptr;
        QComboBox *language = nullptr;
        QLabel *languageNote = nullptr;  // shown while the chosen language is not recognised
        QWidget *resumeTile = nullptr;
        QLabel *resumeName = nullptr;
        QLabel *resumeIcon = nullptr;
        QLabel *resumeTag = nullptr;  // "Required", then "Added" once chosen
        QToolButton *resumeButton = nullptr;
        QVBoxLayout *referenceTiles = nullptr;
        QList<QToolButton *> removeButtons;
        QStringList referencePaths;  // the documents the tiles show
        QPushButton *addReferences = nullptr;
        QWidget *endNotice = nullptr;  // after a session: time used, questions answered
        QLabel *endNoticeText = nullptr;
        QPushButton *viewLastInterview = nullptr;
        QToolButton *dismissEndNotice = nullptr;
        LastInterviewCard *lastInterview = nullptr;
        QLabel *error = nullptr;
        QLabel *status = nullptr;
        QLabel *blocker = nullptr;  // the first thing that keeps Start disabled
        QPushButton *start = nullptr;
        QWidget *startSpinner = nullptr;
        QToolButton *accountButton = nullptr;
        QStringList sourceIds;  // what the source list shows, to rebuild only on change
    } _setup;
};
