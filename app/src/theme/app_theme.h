#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QPixmap>
#include <QRectF>
#include <QString>

#include <functional>

class QPainter;
class QWidget;

// The application's one theme: colours, type, radii and sizes in one place.
// Widgets take their look from `styleSheet()` through a variant property (see
// `setVariant`); shapes a style sheet cannot draw (gradients, glows, painted
// cards) read the same values here. Colours in comments are #AARRGGBB.
//
// Use: `AppTheme::light().apply(rootView)` once; every widget below the root,
// dialogs parented to it included, inherits palette, font and style sheet.
struct AppTheme {
    // What a widget is, for the style sheet. Set with `setVariant` before or
    // after the widget is shown; the style is re-polished.
    enum class Variant {
        primaryButton,    // QPushButton: filled accent, full width, 54 high
        secondaryButton,  // QPushButton: outlined, full width, 54 high
        textButton,       // QPushButton / QToolButton: text only, accent
        card,             // QFrame: translucent navy, border, radius 18
        popup,            // QFrame / QMenu: darker navy, radius 16
        title,            // QLabel: large heaviest-weight heading
        heading,          // QLabel: section heading, bold
        body,             // QLabel: ordinary text
        helper,           // QLabel: explanatory line (68 % text)
        hint,             // QLabel: hint / small dim text (55 % text)
        error,            // QLabel: error text, red
    };
    static constexpr const char *kVariantProperty = "velquorVariant";

    // Colour scheme (dark brightness, seeded by the accent).
    QColor accent;          // #FF48A6FF
    QColor onAccent;        // white
    QColor surface;         // #4D111C2E translucent navy
    QColor onSurface;       // #FFF5F9FF text on dark surfaces
    QColor pageBackground;  // opaque navy under every screen (see light())
    QColor error;           // red on dark surfaces
    QColor errorOnLight;    // red on light backdrops

    // Top bar.
    int topBarHeight = 72;
    int topBarTitlePx = 22;

    // Text fields.
    QColor fieldFill;         // #38111C2E
    QColor fieldBorder;       // #FF8CC9FF
    QColor fieldFocusBorder;  // #FFD1EBFF
    QColor fieldLabel;        // #FFD5E9FF
    QColor helperText;        // onSurface at 68 %
    QColor hintText;          // onSurface at 55 %
    qreal fieldRadius = 16;
    qreal fieldBorderWidth = 1.2;
    qreal fieldFocusBorderWidth = 1.8;
    int fieldPadding = 16;

    // Cards.
    QColor card;        // #66111C2E
    QColor cardBorder;  // #FF8CC9FF
    qreal cardRadius = 18;
    qreal cardBorderWidth = 1.35;

    // Buttons.
    int buttonHeight = 54;
    qreal buttonRadius = 16;
    int primaryButtonPx = 16;
    int secondaryButtonPx = 15;
    qreal secondaryBorderWidth = 1.25;

    // Popup menus and dialogs.
    QColor popup;        // #ED111C2E
    QColor popupBorder;  // #FF8CC9FF
    qreal popupRadius = 16;
    qreal popupBorderWidth = 1.0;

    // Navigation bar.
    int navigationBarHeight = 74;
    QColor navigationBar;        // #4D111C2E
    QColor navigationIndicator;  // accent at 22 %
    QColor navigationLabel;      // onSurface at 72 %
    int navigationLabelPx = 12;

    // Status colours and the surfaces of the session screens.
    QColor success;       // #FF62E6B5 green: sound present, granted, paused
    QColor warning;       // #FFF5B94C amber
    QColor link;          // #FF8FC1FF light blue of captions and text buttons
    QColor outline;       // #FF7FB2FF light blue of hairlines, used translucent
    QColor overlayPanel;  // #A6111827 the translucent overlay panel
    QColor sidePanel;     // #F2111C2E the account panel
    QColor raised;        // #FF1A2740 plain buttons and notices
    QColor raisedHover;   // #FF22324F
    QColor danger;        // #FFFFB4AB light red: destructive entries, overlay errors
    QColor dangerSoft;    // #FFFFC1B9 light red of "Log out"
    QColor focusRing;     // #FFD1EBFF the ring round the control that has keyboard focus

    // The sign-in screen, the one light screen: its inks and the backdrop
    // they sit on (white, washed to lightWash, with a lightGlow in a corner).
    QColor inkOnLight;      // #FF111C2E headings and body
    QColor inkSoftOnLight;  // #FF42506A paragraphs
    QColor inkDimOnLight;   // #FF56627A fine print, still 5 : 1 on the glow
    QColor lightWash;       // #FFEAF4FF
    QColor lightGlow;       // #1F0B74DE

    // Type.
    QString fontFamily;
    int bodyPx = 14;
    int titlePx = 28;
    int headingPx = 18;
    int hintPx = 12;

    // The application's single theme; there is no other and no switching.
    static AppTheme light();

    QPalette palette() const;
    QString styleSheet() const;
    // The theme's font at a pixel size; `weight` as QFont's.
    QFont font(int pixelSize, QFont::Weight weight = QFont::Normal) const;

    // A screen's own style sheet with its colours taken from this theme:
    // `{name}` is the colour of that field (or white, black, accentHover),
    // `{name/NN}` the same at NN % opacity. Block braces keep their blanks
    // ("QLabel { ... }"), so they never read as a colour.
    QString expand(const QString &sheet) const;

    // The thin scroll bar of every screen, for screens with a sheet of their own.
    QString scrollBarStyleSheet() const;

    // Palette, font and style sheet on `root` (and, by inheritance, below it).
    void apply(QWidget *root) const;
    static void setVariant(QWidget *widget, Variant variant);

    // A card as the style sheet draws it, for widgets that paint themselves.
    void paintCard(QPainter &painter, const QRectF &rect) const;

    // A crisp square icon `size` pixels wide (drawn at twice the density),
    // antialiased; `draw` paints it with `size` as the side.
    static QPixmap paintedIcon(int size, const std::function<void(QPainter &, qreal)> &draw);

    // "rgba(r, g, b, a)" for style sheets.
    static QString css(const QColor &color);
    // `color` with its alpha replaced by `opacity` (0..1).
    static QColor withOpacity(QColor color, qreal opacity);
    // `color` laid over the opaque `background`, as the screen shows it.
    static QColor over(const QColor &color, const QColor &background);
    // The contrast of text in `text` on `background` (1 to 21), after a
    // translucent text colour is laid over the background; body text needs
    // 4.5 and more.
    static qreal contrastRatio(const QColor &text, const QColor &background);
};
