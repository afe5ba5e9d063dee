/*
 * Holds the application's colours and sizes as one value and turns them into what Qt widgets
 * consume: a palette, a font, a style sheet and a few painted shapes. light() fills in the
 * colours, and apply() puts the palette, base font and sheet on a root widget. setVariant() tags a
 * widget with a property whose text the sheet's selectors match, which is how a plain button or
 * label gets its look. Two placeholder schemes feed the sheets: %key in styleSheet(), replaced
 * from a local table, and {name} or {name/percent} in expand(), which other sheets can use too.
 */
#include "app_theme.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QStyle>
#include <QWidget>

#include <cmath>

namespace {

// These strings are the values that the selectors in styleSheet() compare with, so a renamed
// variant must change in both places. "body" has no rule of its own there and keeps the general
// QWidget text style. The switch has no default, so a compiler can warn when a new variant is left
// out.
QString variantName(AppTheme::Variant variant) {
    switch (variant) {
        case AppTheme::Variant::primaryButton:
            return QStringLiteral("primaryButton");
        case AppTheme::Variant::secondaryButton:
            return QStringLiteral("secondaryButton");
        case AppTheme::Variant::textButton:
            return QStringLiteral("textButton");
        case AppTheme::Variant::card:
            return QStringLiteral("card");
        case AppTheme::Variant::popup:
            return QStringLiteral("popup");
        case AppTheme::Variant::title:
            return QStringLiteral("title");
        case AppTheme::Variant::heading:
            return QStringLiteral("heading");
        case AppTheme::Variant::body:
            return QStringLiteral("body");
        case AppTheme::Variant::helper:
            return QStringLiteral("helper");
        case AppTheme::Variant::hint:
            return QStringLiteral("hint");
        case AppTheme::Variant::error:
            return QStringLiteral("error");
    }
    return {};
}

// Style sheets take whole pixels for borders; round the theme's fractional
// widths but never below one pixel.
int px(qreal width) {
    // Halves round away from zero: 1.4 gives 1 and 1.5 gives 2, while 0.3 would round to 0 and is
    // raised to 1 so that the border stays visible.
    return std::max(1, static_cast<int>(std::lround(width)));
}

}  // namespace

AppTheme AppTheme::light() {
    AppTheme theme;
    // The constants are written as 0xAARRGGBB, and fromRgba() keeps the alpha byte, which the
    // QColor constructor taking a QRgb would ignore. For example, 0x4D is 77 of 255, a surface
    // about 30% opaque, and 0x66 on the card is 40%.
    theme.accent = QColor::fromRgba(0xFF48A6FF);
    theme.onAccent = QColor(Qt::white);
    theme.surface = QColor::fromRgba(0x4D111C2E);
    theme.onSurface = QColor::fromRgba(0xFFF5F9FF);
    // The host window is opaque here (a translucent window would show the
    // desktop through every screen), so the transparent page of the design
    // sits on a deep navy that the translucent navy surfaces were made for.
    theme.pageBackground = QColor::fromRgba(0xFF0C1424);
    theme.error = QColor::fromRgba(0xFFFF8A8A);
    theme.errorOnLight = QColor::fromRgba(0xFFC62828);

    theme.fieldFill = QColor::fromRgba(0x38111C2E);
    theme.fieldBorder = QColor::fromRgba(0xFF8CC9FF);
    theme.fieldFocusBorder = QColor::fromRgba(0xFFD1EBFF);
    theme.fieldLabel = QColor::fromRgba(0xFFD5E9FF);
    // Derived from onSurface, which must be set by now; the same holds for the hint text here and
    // for the navigation colours further down, which also use accent.
    theme.helperText = withOpacity(theme.onSurface, 0.68);
    theme.hintText = withOpacity(theme.onSurface, 0.55);

    theme.card = QColor::fromRgba(0x66111C2E);
    theme.cardBorder = QColor::fromRgba(0xFF8CC9FF);

    theme.popup = QColor::fromRgba(0xED111C2E);
    theme.popupBorder = QColor::fromRgba(0xFF8CC9FF);

    theme.navigationBar = QColor::fromRgba(0x4D111C2E);
    theme.navigationIndicator = withOpacity(theme.accent, 0.22);
    theme.navigationLabel = withOpacity(theme.onSurface, 0.72);

    theme.success = QColor::fromRgba(0xFF62E6B5);
    theme.warning = QColor::fromRgba(0xFFF5B94C);
    theme.link = QColor::fromRgba(0xFF8FC1FF);
    theme.outline = QColor::fromRgba(0xFF7FB2FF);
    theme.overlayPanel = QColor::fromRgba(0xA6111827);
    theme.sidePanel = QColor::fromRgba(0xF2111C2E);
    theme.raised = QColor::fromRgba(0xFF1A2740);
    theme.raisedHover = QColor::fromRgba(0xFF22324F);
    theme.danger = QColor::fromRgba(0xFFFFB4AB);
    theme.dangerSoft = QColor::fromRgba(0xFFFFC1B9);
    theme.focusRing = QColor::fromRgba(0xFFD1EBFF);
    theme.inkOnLight = QColor::fromRgba(0xFF111C2E);
    theme.inkSoftOnLight = QColor::fromRgba(0xFF42506A);
    theme.inkDimOnLight = QColor::fromRgba(0xFF56627A);
    theme.lightWash = QColor::fromRgba(0xFFEAF4FF);
    theme.lightGlow = QColor::fromRgba(0x1F0B74DE);

    // Copied at the time of the call, so a font set on the application later does not reach a
    // theme that already exists.
    theme.fontFamily = QApplication::font().family();
    return theme;
}

QColor AppTheme::withOpacity(QColor color, qreal opacity) {
    // Replaces the colour's alpha rather than scaling it: a colour that is 30% opaque, given 0.5,
    // comes out 50% opaque. The colour is passed by value, so the caller's stays as it was.
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

QColor AppTheme::over(const QColor &color, const QColor &background) {
    // Ordinary alpha blending per channel, with an opaque result; the background's own alpha is
    // not looked at. The card, 40% of (17, 28, 46), over the page's (12, 20, 36) gives red 0.4 *
    // 17 + 0.6 * 12 = 14, and about (14, 23, 40) in all.
    const qreal alpha = color.alphaF();
    const auto mix = [alpha](qreal top, qreal bottom) {
        return alpha * top + (1 - alpha) * bottom;
    };
    return QColor::fromRgbF(static_cast<float>(mix(color.redF(), background.redF())),
                            static_cast<float>(mix(color.greenF(), background.greenF())),
                            static_cast<float>(mix(color.blueF(), background.blueF())));
}

qreal AppTheme::contrastRatio(const QColor &text, const QColor &background) {
    // Relative luminance and contrast as the WCAG 2 define them.
    const auto luminance = [](const QColor &colour) {
        // Undoes the sRGB transfer curve, because the luminance weights apply to linear light and
        // not to stored channel values.
        const auto channel = [](qreal value) {
            return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
               0.0722 * channel(colour.blueF());
    };
    // Translucent text is judged as it will appear, flattened onto the background. The background
    // itself is used without its alpha, so pass an opaque one, if need be made with over().
    const qreal a = luminance(over(text, background));
    const qreal b = luminance(background);
    // The lighter luminance goes on top, so the result is never below 1. Equal colours give 1, and
    // white on black gives (1 + 0.05) / (0 + 0.05) = 21.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QString AppTheme::css(const QColor &color) {
    // Alpha is written on the same 0 to 255 scale as the channels, which Qt style sheets accept.
    // The field fill, 0x38111C2E, becomes "rgba(17, 28, 46, 56)".
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

QFont AppTheme::font(int pixelSize, QFont::Weight weight) const {
    QFont font(fontFamily);
    // Pixels rather than points, to agree with the px sizes in the style sheet; the size must be
    // above zero.
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QPalette AppTheme::palette() const {
    QPalette palette;
    palette.setColor(QPalette::Window, pageBackground);
    palette.setColor(QPalette::WindowText, onSurface);
    palette.setColor(QPalette::Base, pageBackground);
    palette.setColor(QPalette::AlternateBase, card);
    palette.setColor(QPalette::Text, onSurface);
    palette.setColor(QPalette::PlaceholderText, hintText);
    palette.setColor(QPalette::Button, surface);
    palette.setColor(QPalette::ButtonText, onSurface);
    palette.setColor(QPalette::BrightText, onAccent);
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, onAccent);
    palette.setColor(QPalette::Link, accent);
    palette.setColor(QPalette::ToolTipBase, popup);
    palette.setColor(QPalette::ToolTipText, onSurface);
    // setColor() without a group writes the role for all groups, the disabled one included. This
    // loop therefore has to follow the calls above, or they would overwrite the dimmed text.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, hintText);
    return palette;
}

QString AppTheme::styleSheet() const {
    const QString primaryDisabled = css(withOpacity(accent, 0.45));
    // A min-height in a Qt style sheet covers the content without border or padding, so sizes are
    // corrected wherever a border appears. The focused text button, for instance, gets a 2px
    // border and its padding drops from 6px 12px to 4px 10px, which keeps its outer size. Lengths
    // are written as "%key px", with a space that separates the key from the unit until the end of
    // this method.
    const QString sheet = QStringLiteral(R"(
QWidget { color: %onSurface; font-size: %bodyPx px; }
QToolTip { background: %popup; color: %onSurface; border: 1px solid %popupBorder; }

QLabel[velquorVariant="title"] { font-size: %titlePx px; font-weight: 900; }
QLabel[velquorVariant="heading"] { font-size: %headingPx px; font-weight: 700; }
QLabel[velquorVariant="helper"] { color: %helper; }
QLabel[velquorVariant="hint"] { color: %hint; font-size: %hintPx px; }
QLabel[velquorVariant="error"] { color: %error; }

QPushButton[velquorVariant="primaryButton"] {
    background: %accent; color: %onAccent; border: none; border-radius: %buttonRadius px;
    min-height: %buttonHeight px; max-height: %buttonHeight px; padding: 0 18px;
    font-size: %primaryPx px; font-weight: 700;
}
QPushButton[velquorVariant="primaryButton"]:hover { background: %accentHover; }
QPushButton[velquorVariant="primaryButton"]:disabled { background: %primaryDisabled; color: %hint; }
QPushButton[velquorVariant="secondaryButton"] {
    background: transparent; color: %onSurface;
    border: %secondaryBorder px solid %fieldBorder; border-radius: %buttonRadius px;
    min-height: %buttonHeightInner px; max-height: %buttonHeightInner px; padding: 0 18px;
    font-size: %secondaryPx px; font-weight: 700;
}
QPushButton[velquorVariant="secondaryButton"]:hover { background: %surface; }
QPushButton[velquorVariant="secondaryButton"]:disabled { color: %hint; border-color: %hint; }
QPushButton[velquorVariant="textButton"], QToolButton[velquorVariant="textButton"] {
    background: transparent; color: %accent; border: none; padding: 6px 12px;
    font-weight: 700;
}
QPushButton[velquorVariant="textButton"]:hover, QToolButton[velquorVariant="textButton"]:hover {
    background: %surface; border-radius: 10px;
}
QPushButton[velquorVariant="textButton"]:disabled, QToolButton[velquorVariant="textButton"]:disabled {
    color: %hint;
}
QPushButton:focus, QToolButton:focus { outline: none; }
QPushButton[velquorVariant="primaryButton"]:focus {
    border: 2px solid %focusRing; padding: 0 16px;
}
QPushButton[velquorVariant="secondaryButton"]:focus {
    border: 2px solid %focusRing; padding: 0 17px;
    min-height: %buttonHeightFocus px; max-height: %buttonHeightFocus px;
}
QPushButton[velquorVariant="textButton"]:focus, QToolButton[velquorVariant="textButton"]:focus {
    border: 2px solid %focusRing; border-radius: 10px; padding: 4px 10px;
}

QFrame[velquorVariant="card"] {
    background: %card; border: %cardBorder px solid %cardBorderColor; border-radius: %cardRadius px;
}
QFrame[velquorVariant="popup"], QMenu {
    background: %popup; border: %popupBorderPx px solid %popupBorder; border-radius: %popupRadius px;
}
QMenu::item { padding: 8px 18px; background: transparent; }
QMenu::item:selected { background: %navIndicator; border-radius: 10px; }

QLineEdit, QPlainTextEdit, QTextEdit, QComboBox, QSpinBox {
    background: %fieldFill; color: %onSurface;
    border: %fieldBorderPx px solid %fieldBorder; border-radius: %fieldRadius px;
    padding: 0 %fieldPadding px; min-height: 44px;
    selection-background-color: %accent;
}
QPlainTextEdit, QTextEdit { padding: %fieldPaddingHalf px; }
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QComboBox:focus, QSpinBox:focus {
    border: %fieldFocusBorderPx px solid %fieldFocusBorder;
}
QComboBox QAbstractItemView {
    background: %popup; color: %onSurface; border: 1px solid %popupBorder;
    selection-background-color: %navIndicator;
}

QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; border: none; }

QDialog { background: %pageBackground; }
)");
    QString out = sheet;
    // Border widths go through px(), and the secondary button's heights subtract its borders: for
    // a height of 52 and a 1 px border, the inner height is 50, and 48 under the 2 px focus
    // border. No value contains a percent sign, so a later key cannot match inside text already
    // put in. A new key in the sheet needs a row here, or it stays in the output as written.
    const std::pair<const char *, QString> values[] = {
        {"%onSurface", css(onSurface)},
        {"%onAccent", css(onAccent)},
        {"%accentHover", css(accent.lighter(112))},
        {"%accent", css(accent)},
        {"%primaryDisabled", primaryDisabled},
        {"%surface", css(surface)},
        {"%popupBorderPx", QString::number(px(popupBorderWidth))},
        {"%popupBorder", css(popupBorder)},
        {"%popupRadius", QString::number(popupRadius)},
        {"%popup", css(popup)},
        {"%titlePx", QString::number(titlePx)},
        {"%headingPx", QString::number(headingPx)},
        {"%hintPx", QString::number(hintPx)},
        {"%bodyPx", QString::number(bodyPx)},
        {"%helper", css(helperText)},
        {"%hint", css(hintText)},
        {"%error", css(error)},
        {"%buttonRadius", QString::number(buttonRadius)},
        {"%buttonHeightInner", QString::number(buttonHeight - 2 * px(secondaryBorderWidth))},
        {"%buttonHeightFocus", QString::number(buttonHeight - 4)},
        {"%focusRing", css(focusRing)},
        {"%buttonHeight", QString::number(buttonHeight)},
        {"%primaryPx", QString::number(primaryButtonPx)},
        {"%secondaryPx", QString::number(secondaryButtonPx)},
        {"%secondaryBorder", QString::number(px(secondaryBorderWidth))},
        {"%cardBorderColor", css(cardBorder)},
        {"%cardBorder", QString::number(px(cardBorderWidth))},
        {"%cardRadius", QString::number(cardRadius)},
        {"%card", css(card)},
        {"%fieldFill", css(fieldFill)},
        {"%fieldBorderPx", QString::number(px(fieldBorderWidth))},
        {"%fieldFocusBorderPx", QString::number(px(fieldFocusBorderWidth))},
        {"%fieldFocusBorder", css(fieldFocusBorder)},
        {"%fieldBorder", css(fieldBorder)},
        {"%fieldRadius", QString::number(fieldRadius)},
        {"%fieldPaddingHalf", QString::number(fieldPadding / 2)},
        {"%fieldPadding", QString::number(fieldPadding)},
        {"%navIndicator", css(navigationIndicator)},
        {"%pageBackground", css(pageBackground)},
    };
    // Longer keys come before their prefixes in the table above, so a plain
    // in-order replacement never cuts a longer key short.
    for (const auto &[key, value] : values) out.replace(QLatin1String(key), value);
    // Joins number and unit, "14 px" to "14px", since a length may not contain a space. It acts on
    // the whole text, so a " px" anywhere else in the sheet would be joined as well.
    out.replace(QStringLiteral(" px"), QStringLiteral("px"));
    // Appended after the replacements above, because this part uses the {name} scheme and has
    // already been through expand().
    return out + scrollBarStyleSheet();
}

QString AppTheme::scrollBarStyleSheet() const {
    // The zero-sized add-line and sub-line parts take away the arrow buttons, and the transparent
    // page parts leave only the handle to be seen. min-height keeps the handle large enough to
    // grab in very long content.
    return expand(QStringLiteral(R"(
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar::handle:vertical { background: {hint}; border-radius: 3px; min-height: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
)"));
}

QString AppTheme::expand(const QString &sheet) const {
    // Built on each call because the values belong to this theme object. The names are what sheets
    // write between braces, and some differ from the members: "hint" stands for hintText and
    // "navIndicator" for navigationIndicator.
    const QHash<QString, QColor> colours{
        {QStringLiteral("accent"), accent},
        {QStringLiteral("accentHover"), accent.lighter(112)},
        {QStringLiteral("onAccent"), onAccent},
        {QStringLiteral("surface"), surface},
        {QStringLiteral("onSurface"), onSurface},
        {QStringLiteral("pageBackground"), pageBackground},
        {QStringLiteral("error"), error},
        {QStringLiteral("hint"), hintText},
        {QStringLiteral("helper"), helperText},
        {QStringLiteral("popup"), popup},
        {QStringLiteral("navIndicator"), navigationIndicator},
        {QStringLiteral("success"), success},
        {QStringLiteral("warning"), warning},
        {QStringLiteral("link"), link},
        {QStringLiteral("outline"), outline},
        {QStringLiteral("overlayPanel"), overlayPanel},
        {QStringLiteral("sidePanel"), sidePanel},
        {QStringLiteral("raised"), raised},
        {QStringLiteral("raisedHover"), raisedHover},
        {QStringLiteral("danger"), danger},
        {QStringLiteral("dangerSoft"), dangerSoft},
        {QStringLiteral("focusRing"), focusRing},
        {QStringLiteral("white"), QColor(Qt::white)},
        {QStringLiteral("black"), QColor(Qt::black)},
    };
    // Only letters, with an optional slash and one to three digits, may stand between the braces.
    // The braces of a normal rule hold spaces, colons or semicolons and so do not match. The
    // pattern does not depend on the theme and is compiled once.
    static const QRegularExpression token(QStringLiteral("\\{([A-Za-z]+)(?:/(\\d{1,3}))?\\}"));
    QString out;
    qsizetype last = 0;
    for (auto it = token.globalMatch(sheet); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // Copies the plain text between the previous token and this one. In "color: {hint};" that
        // is "color: ", and the final ";" is added after the loop. A sheet without tokens comes
        // back unchanged.
        out += sheet.mid(last, match.capturedStart() - last);
        last = match.capturedEnd();
        const auto found = colours.constFind(match.captured(1));
        if (found == colours.cend()) {
            // An unknown name is logged and its token kept as written, so a misspelling shows up
            // in the output instead of vanishing.
            qWarning("AppTheme::expand: no colour named %s", qPrintable(match.captured(1)));
            out += match.captured(0);
            continue;
        }
        QColor colour = *found;
        // The number is a percentage that replaces the theme's own alpha: "{accent/22}" becomes
        // "rgba(72, 166, 255, 56)". Keep it at 100 or below; the pattern also lets larger numbers
        // through.
        if (match.hasCaptured(2)) colour = withOpacity(colour, match.captured(2).toInt() / 100.0);
        out += css(colour);
    }
    out += sheet.mid(last);
    return out;
}

void AppTheme::apply(QWidget *root) const {
    if (!root) return;
    root->setPalette(palette());
    // The style sheet sets font sizes and weights but no family, so the family comes from here and
    // passes down to the children.
    root->setFont(font(bodyPx));
    // Makes the root paint its background from the palette's Window colour, the opaque page colour
    // on which the translucent surfaces lie.
    root->setAutoFillBackground(true);
    root->setStyleSheet(styleSheet());
}

void AppTheme::setVariant(QWidget *widget, Variant variant) {
    if (!widget) return;
    widget->setProperty(kVariantProperty, variantName(variant));
    // Qt does not evaluate property selectors again when a dynamic property changes. Removing and
    // reapplying the style makes the new variant take effect on a widget that was already styled.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

void AppTheme::paintCard(QPainter &painter, const QRectF &rect) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so half of the border would fall outside `rect` and could be
    // clipped. A border of 2 is moved inwards by 1. The width is used unrounded here, unlike in
    // the style sheet.
    const qreal inset = cardBorderWidth / 2;
    QPainterPath path;
    path.addRoundedRect(rect.adjusted(inset, inset, -inset, -inset), cardRadius, cardRadius);
    painter.fillPath(path, card);
    painter.setPen(QPen(cardBorder, cardBorderWidth));
    painter.drawPath(path);
    painter.restore();
}

QPixmap AppTheme::paintedIcon(int size, const std::function<void(QPainter &, qreal)> &draw) {
    const qreal ratio = 2.0;
    // Twice as many pixels as asked for, so that icons stay sharp on high-density screens. A size
    // of 24 makes a 48 by 48 pixmap, and with the device pixel ratio set before painting starts,
    // `draw` still works in coordinates from 0 to 24.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap holds undefined pixels, so it has to be cleared before anything is drawn on it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // `draw` must hold a function, since calling an empty std::function throws. It receives the
    // logical size, not the doubled pixel count.
    draw(painter, size);
    return pixmap;
}
