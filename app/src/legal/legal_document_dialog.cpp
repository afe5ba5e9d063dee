/*
 * Builds a window for one legal document, with the heading and the Close button fixed and only the
 * text between them scrolling. The constructor looks the document up by type and creates every
 * widget once, so the content does not change afterwards. Callers either construct the dialog and
 * manage it themselves, or use the static open(), which shows it at once and lets it delete
 * itself.
 */
#include "legal_document_dialog.h"

#include "src/theme/app_theme.h"
#include "src/theme/plain_text_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

LegalDocumentDialog::LegalDocumentDialog(LegalDocumentType type, QWidget *parent)
    : QDialog(parent), _type(type) {
    const LegalDocument &document = legalDocument(type);
    const AppTheme theme = AppTheme::light();
    setObjectName(QStringLiteral("legalDocumentDialog"));
    setWindowTitle(document.title);
    setAccessibleName(document.title);
    // A dialog opened from a screen inherits the theme through its parent; one
    // opened on its own still looks like the application.
    if (!parent) theme.apply(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 18);
    layout->setSpacing(14);

    auto *title = new PlainTextLabel(document.title, this);
    title->setObjectName(QStringLiteral("legalDocumentTitle"));
    AppTheme::setVariant(title, AppTheme::Variant::heading);
    title->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 800;"));
    title->setWordWrap(true);
    layout->addWidget(title);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("legalDocumentScroll"));
    // Lets the content follow the viewport's width, so the word-wrapped labels reflow; with the
    // horizontal bar off, wider text could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(6);

    // Appends one label to the column. The optional gap goes in as a layout item of its own before
    // the label, so the label is the column's last item when this returns.
    auto addText = [&](const QString &text, const QString &name, AppTheme::Variant variant,
                       int spaceBefore) {
        if (spaceBefore > 0) column->addSpacing(spaceBefore);
        auto *label = new PlainTextLabel(text, content);
        label->setObjectName(name);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setAccessibleName(text);
        AppTheme::setVariant(label, variant);
        column->addWidget(label);
    };
    addText(document.summary, QStringLiteral("legalDocumentSummary"), AppTheme::Variant::helper, 0);
    for (const LegalSection &section : document.sections) {
        // The restyling below finds this title as the last item, so it must run before the body is
        // added. In the first section the summary is item 0, the gap 1 and the title 2.
        addText(section.title, QStringLiteral("legalSectionTitle"), AppTheme::Variant::body, 10);
        // Bold body type: the section titles sit below the document's title.
        column->itemAt(column->count() - 1)
            ->widget()
            ->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 700;"));
        addText(section.body, QStringLiteral("legalSectionBody"), AppTheme::Variant::body, 0);
    }
    // Takes up spare height below a short document, so the labels stay together at the top.
    column->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("legalDocumentCloseButton"));
    close->setAccessibleName(QStringLiteral("Close"));
    AppTheme::setVariant(close, AppTheme::Variant::textButton);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    resize(560, 620);
}

LegalDocumentDialog *LegalDocumentDialog::open(LegalDocumentType type, QWidget *parent) {
    auto *dialog = new LegalDocumentDialog(type, parent);
    // The returned pointer dangles once the dialog has closed; a caller that keeps it needs a
    // QPointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Qualified because the static open() hides the base class's function of that name.
    dialog->QDialog::open();
    return dialog;
}
