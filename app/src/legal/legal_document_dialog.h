#pragma once

#include "legal_content.h"

#include <QDialog>

// One legal document in a scrolling dialog: title, summary, then every
// section's title and body in order, with a single "Close" action.
class LegalDocumentDialog : public QDialog {
    Q_OBJECT
public:
    LegalDocumentDialog(LegalDocumentType type, QWidget *parent = nullptr);

    LegalDocumentType type() const { return _type; }

    // Opens the document window-modally over `parent` without blocking the
    // caller (a dialog underneath, such as the consent dialog, stays open) and
    // deletes it when closed. Returns the dialog, e.g. to wait for it.
    static LegalDocumentDialog *open(LegalDocumentType type, QWidget *parent);

private:
    LegalDocumentType _type;
};
