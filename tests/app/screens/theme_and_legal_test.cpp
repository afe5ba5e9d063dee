/*
 * Checks the light theme's colours, style sheets and contrast, the wording and order of the legal
 * documents, the dialog that shows one of them, and the accessible children of a scroll area.
 * Tests that need real widgets show them and pump the event loop until they are visible before
 * they read sizes, pixels or labels. The legal content test walks a table of expected values kept
 * here, while the dialog test takes its expected labels from the content itself.
 */
#include "src/legal/legal_content.h"
#include "src/legal/legal_document_dialog.h"
#include "src/theme/app_theme.h"
#include "src/theme/scroll_area_accessibility.h"

#include "screen_capture.h"
#include "support/event_loop.h"

#include <QAccessible>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

using testsupport::pumpUntil;

// Collects Qt's style sheet complaints while alive: a sheet that does not
// parse is only ever reported this way.
class WarningCollector {
public:
    // The list is static and outlives a collector, so it is emptied first; otherwise a test would
    // see the messages of an earlier one. The handler captures nothing, because Qt takes a plain
    // function pointer, and so it reaches the list through the static function.
    WarningCollector() {
        messages().clear();
        previous_ = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &message) {
                // "style" is matched in any case, "parse" in lower case, so "Could not parse
                // stylesheet of object" is kept. Other messages are dropped while the collector
                // lives, since nothing is passed on to the previous handler.
                if (message.contains(QStringLiteral("style"), Qt::CaseInsensitive) ||
                    message.contains(QStringLiteral("parse")))
                    messages() << message;
            });
    }
    ~WarningCollector() { qInstallMessageHandler(previous_); }
    static QStringList &messages() {
        static QStringList list;
        return list;
    }

private:
    QtMessageHandler previous_;
};

TEST(AppTheme, StyleSheetParsesAndStylesTheVariants) {
    WarningCollector warnings;
    const AppTheme theme = AppTheme::light();
    QWidget root;
    theme.apply(&root);
    root.resize(420, 260);
    auto *layout = new QVBoxLayout(&root);
    auto *primary = new QPushButton(QStringLiteral("Primary"), &root);
    AppTheme::setVariant(primary, AppTheme::Variant::primaryButton);
    auto *secondary = new QPushButton(QStringLiteral("Secondary"), &root);
    AppTheme::setVariant(secondary, AppTheme::Variant::secondaryButton);
    auto *card = new QFrame(&root);
    AppTheme::setVariant(card, AppTheme::Variant::card);
    card->setMinimumHeight(60);
    layout->addWidget(primary);
    layout->addWidget(secondary);
    layout->addWidget(card);
    root.show();
    // The layout gives the buttons their final geometry when the window is shown, so the heights
    // and pixels below are read after this wait.
    ASSERT_TRUE(pumpUntil([&] { return primary->isVisible(); }));

    EXPECT_TRUE(warnings.messages().isEmpty()) << warnings.messages().join('\n').toStdString();
    EXPECT_EQ(primary->height(), theme.buttonHeight);
    EXPECT_EQ(secondary->height(), theme.buttonHeight);

    // The primary button is filled with the accent; the page under the card
    // is the theme's background, seen through the translucent navy card.
    const QImage image = root.grab().toImage();
    // (Beside the label, inside the rounded corners.)
    const QPoint fill(primary->geometry().left() + 20, primary->geometry().center().y());
    // rgb() leaves alpha out, so these checks compare red, green and blue alone. Widget
    // coordinates serve as image pixels, which needs a device pixel ratio of 1.
    EXPECT_EQ(image.pixelColor(fill).rgb(), theme.accent.rgb());
    EXPECT_EQ(image.pixelColor(2, 2).rgb(), theme.pageBackground.rgb());
    const QColor inside = image.pixelColor(card->geometry().center());
    EXPECT_NE(inside.rgb(), theme.pageBackground.rgb());
    testsupport::saveScreen(root, "theme_variants");
}

// One row of expected values for a document. They are written out by hand and not read from the
// content, so a change of wording, of the number of sections or of the first heading has to be
// made here as well.
struct LegalCase {
    LegalDocumentType type;
    const char *text;
    const char *title;
    const char *summary;
    size_t sectionCount;
    const char *firstSection;
};

const LegalCase kLegalCases[] = {
    {LegalDocumentType::terms, "LegalDocumentType.terms", "Terms of Service",
     "Rules for using Velquor responsibly.", 6, "Purpose and acceptable use"},
    {LegalDocumentType::privacy, "LegalDocumentType.privacy", "Privacy Policy",
     "What data is processed, why, and how you control it.", 6, "Data we process"},
    {LegalDocumentType::ai, "LegalDocumentType.ai", "AI Use & Accuracy",
     "Clear limits and responsible use of generated answers.", 3, "Generated content"},
    {LegalDocumentType::voice, "LegalDocumentType.voice", "Microphone & Voice Consent",
     "When audio is captured and how speaker protection works.", 4, "Microphone access"},
    {LegalDocumentType::purchases, "LegalDocumentType.purchases", "Purchases & Minute Usage",
     "How interview time is bought and measured.", 4, "Store purchases"},
    {LegalDocumentType::refunds, "LegalDocumentType.refunds", "Refund Policy",
     "How to request help for a purchase.", 4, "Apple purchases"},
};

// A placeholder is a name in braces, with an optional opacity in percent after a slash. For
// {white/24} the alpha is 0.24 × 255 = 61.2, written as 61, and {outline/100} gives 255.
TEST(AppTheme, ExpandTakesScreenColoursFromTheTheme) {
    const AppTheme theme = AppTheme::light();
    const struct {
        const char *sheet;
        QString expected;
    } cases[] = {
        {"QLabel { color: {onSurface}; }",
         QStringLiteral("QLabel { color: %1; }").arg(AppTheme::css(theme.onSurface))},
        {"border: 1px solid {white/24};",
         QStringLiteral("border: 1px solid rgba(255, 255, 255, 61);")},
        {"background: {overlayPanel};", QStringLiteral("background: rgba(17, 24, 39, 166);")},
        {"color: {success}; b: {outline/100}",
         QStringLiteral("color: rgba(98, 230, 181, 255); b: rgba(127, 178, 255, 255)")},
        // Block braces keep their blanks and are left alone; an unknown name stays as written.
        {"QFrame { } {nothing}", QStringLiteral("QFrame { } {nothing}")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(theme.expand(QString::fromLatin1(c.sheet)), c.expected) << c.sheet;
}

TEST(LegalContent, EveryTypeHasItsDocument) {
    // The sizes must agree, so a document added without a row in the table fails here; the loop
    // below would not notice it.
    EXPECT_EQ(legalDocuments().size(), std::size(kLegalCases));
    for (const LegalCase &c : kLegalCases) {
        SCOPED_TRACE(c.text);
        const LegalDocument &document = legalDocument(c.type);
        EXPECT_EQ(toString(c.type), QString::fromUtf8(c.text));
        EXPECT_EQ(document.title, QString::fromUtf8(c.title));
        EXPECT_EQ(document.summary, QString::fromUtf8(c.summary));
        // Stops the test on a wrong count, because front() on an empty list would be undefined
        // behaviour. The rows after the failing one are then not checked.
        ASSERT_EQ(document.sections.size(), c.sectionCount);
        EXPECT_EQ(document.sections.front().title, QString::fromUtf8(c.firstSection));
        for (const LegalSection &section : document.sections) {
            EXPECT_FALSE(section.title.isEmpty());
            EXPECT_FALSE(section.body.trimmed().isEmpty()) << section.title.toStdString();
        }
    }
}

TEST(LegalContent, TermsKeepTheirSectionOrderAndContactsNameTheSupportAddress) {
    QStringList terms;
    for (const LegalSection &section : legalDocument(LegalDocumentType::terms).sections)
        terms << section.title;
    EXPECT_EQ(terms,
              (QStringList{"Purpose and acceptable use", "Your account", "AI-generated assistance",
                           "Content and permissions", "Suspension and termination", "Liability"}));
    // The contact details must stay in the last section: an address in an earlier one does not
    // satisfy this check.
    EXPECT_TRUE(legalDocument(LegalDocumentType::privacy)
                    .sections.back()
                    .body.contains(supportEmailAddress()));
    EXPECT_TRUE(legalDocument(LegalDocumentType::refunds)
                    .sections.back()
                    .body.contains(supportEmailAddress()));
}

TEST(LegalDocumentDialog, ShowsSummaryThenEverySectionAndCloses) {
    QWidget owner;
    AppTheme::light().apply(&owner);
    owner.resize(900, 700);
    owner.show();
    // A guarded pointer, since closing is expected to delete the dialog: it turns null on
    // destruction, which lets the last wait tell deletion from mere hiding.
    QPointer<LegalDocumentDialog> dialog =
        LegalDocumentDialog::open(LegalDocumentType::privacy, &owner);
    ASSERT_TRUE(pumpUntil([&] { return dialog && dialog->isVisible(); }));

    const LegalDocument &document = legalDocument(LegalDocumentType::privacy);
    EXPECT_EQ(dialog->windowTitle(), document.title);
    QStringList shown;
    // findChildren follows the order of the object tree, so the comparison below checks the
    // sequence of the labels as well as their text. The name prefix leaves out labels that are not
    // part of the document.
    for (auto *label : dialog->findChildren<QLabel *>()) {
        if (label->objectName().startsWith(QStringLiteral("legal"))) shown << label->text();
    }
    QStringList expected{document.title, document.summary};
    // A title and a body for each section follow the two opening entries: the six sections of the
    // privacy policy make 2 + 6 × 2 = 14 texts.
    for (const LegalSection &section : document.sections) expected << section.title << section.body;
    EXPECT_EQ(shown, expected);
    testsupport::saveScreen(*dialog, "legal_document_privacy");

    auto *close = dialog->findChild<QPushButton *>(QStringLiteral("legalDocumentCloseButton"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->accessibleName(), QStringLiteral("Close"));
    close->click();
    EXPECT_TRUE(pumpUntil([&] { return dialog.isNull(); }));
}

// A screen reader counts a scroll area's children in one request and reads
// them in the next ones; a scroll bar that hides in between must leave it
// with fewer answers, never with a read past the list.
TEST(ScrollAreaAccessibility, ChildrenAskedForAfterAScrollBarHidLeadNowhereBad) {
    // This has to come before the area's interface is first asked for, because Qt keeps the
    // interface it creates for an object and hands out the same one later.
    installScrollAreaAccessibility();
    QScrollArea area;
    auto *content = new QWidget;
    content->setFixedSize(150, 1000);
    area.setWidget(content);
    area.resize(200, 120);
    area.show();
    ASSERT_TRUE(pumpUntil([&] { return area.verticalScrollBar()->isVisible(); }));

    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&area);
    ASSERT_NE(iface, nullptr);
    const int counted = iface->childCount();
    ASSERT_GE(counted, 2);  // the viewport and the vertical bar at least

    // At 20 pixels the content fits into the height of 120, so the vertical bar hides, while
    // counted still dates from the time it was shown.
    content->setFixedSize(150, 20);
    ASSERT_TRUE(pumpUntil([&] { return !area.verticalScrollBar()->isVisible(); }));
    // Goes past the old count on purpose: with counted at 2 the indices run from 0 to 5.
    // childCount() is asked again on each round, as the present count decides whether a null or a
    // child is due.
    for (int index = 0; index < counted + 4; ++index) {
        QAccessibleInterface *child = iface->child(index);
        if (index >= iface->childCount()) {
            EXPECT_EQ(child, nullptr) << index;
        } else {
            ASSERT_NE(child, nullptr) << index;
            EXPECT_EQ(child->parent(), iface) << index;
        }
    }
}

}  // namespace

// 4.5 to 1 is the WCAG AA minimum for text of normal size. The surface card and the glow are first
// laid over what lies behind them with over(), so that the ratio is taken against the colour that
// is seen.
TEST(AppTheme, BodyTextColoursReachFourAndAHalfToOne) {
    const AppTheme theme = AppTheme::light();
    const QColor page = theme.pageBackground;
    // The sign-in screen's lightest and darkest places: white, and white under the glow.
    const QColor glow = AppTheme::over(theme.lightGlow, Qt::white);
    const struct {
        const char *pair;
        QColor text;
        QColor background;
    } pairs[] = {
        {"text on the page", theme.onSurface, page},
        {"helper text on the page", theme.helperText, page},
        {"hint text on the page", theme.hintText, page},
        {"the setup face's dim text on the page", AppTheme::withOpacity(theme.onSurface, 0.62),
         page},
        {"text on a surface card", theme.onSurface, AppTheme::over(theme.surface, page)},
        {"text on a raised button or notice", theme.onSurface, theme.raised},
        {"captions and links on the page", theme.link, page},
        {"warnings on the page", theme.warning, page},
        {"success on the page", theme.success, page},
        {"errors on the page", theme.error, page},
        {"sign-in text on white", theme.inkOnLight, Qt::white},
        {"sign-in paragraphs on the wash", theme.inkSoftOnLight, theme.lightWash},
        {"sign-in fine print on white", theme.inkDimOnLight, Qt::white},
        {"sign-in fine print on the wash", theme.inkDimOnLight, theme.lightWash},
        {"sign-in fine print under the glow", theme.inkDimOnLight, glow},
        {"sign-in errors on white", theme.errorOnLight, Qt::white},
    };
    for (const auto &p : pairs) {
        EXPECT_GE(AppTheme::contrastRatio(p.text, p.background), 4.5)
            << p.pair << ": " << AppTheme::contrastRatio(p.text, p.background);
    }
}

// The last bound separates two readings: half-opaque black blended onto white gives about 4 to 1,
// whereas ignoring the alpha would give 21.
TEST(AppTheme, ContrastRatioFollowsTheDefinition) {
    // The ratio is the lighter luminance plus 0.05 over the darker plus 0.05, so black on white
    // gives 1.05 / 0.05 = 21 and equal colours give 1.
    EXPECT_NEAR(AppTheme::contrastRatio(Qt::black, Qt::white), 21.0, 1e-6);
    EXPECT_NEAR(AppTheme::contrastRatio(Qt::white, Qt::white), 1.0, 1e-6);
    // #767676 on white is the well-known 4.54 : 1 grey.
    EXPECT_NEAR(AppTheme::contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.01);
    // Translucent text is judged as drawn: half black on white is a mid grey.
    EXPECT_LT(AppTheme::contrastRatio(AppTheme::withOpacity(Qt::black, 0.5), Qt::white), 5.0);
}
