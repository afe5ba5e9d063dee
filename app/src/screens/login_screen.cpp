/*
 * Shows the sign-in page: a brand hero and a card with the sign-in button on a light painted
 * backdrop. The widgets are created once, and later size changes only rearrange them between a
 * wide row and a compact column. A click starts one attempt as a coroutine, and the busy flag, the
 * cancel flag and the error text decide what the card shows and whether a failure is reported.
 * Building must come before the layout choice and the refresh, since both work on the widgets it
 * creates.
 */
#include "login_screen.h"

#include "src/auth/auth_controller.h"
#include "src/auth/auth_models.h"
#include "src/theme/app_theme.h"
#include "src/theme/plain_text_label.h"
#include "src/theme/soft_shadow.h"

#include <QAccessible>
#include <QBoxLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QRadialGradient>
#include <QScrollArea>

#include <cmath>

namespace {

// The login screen sits on a light backdrop, unlike the navy pages of the
// signed-in application, so it takes the theme's inks for light screens.
// Functions, not constants: the theme reads the application's font, which
// does not exist while statics are initialised.
QColor ink() {
    return AppTheme::light().inkOnLight;
}
QColor inkSoft() {
    return AppTheme::light().inkSoftOnLight;
}
QColor inkDim() {
    return AppTheme::light().inkDimOnLight;
}
// Unlike the inks above, these need neither the theme nor a font, so they can be built during
// static initialisation. The leading FF is the alpha, which makes them opaque.
const QColor kBrandBlue = QColor::fromRgba(0xFF0B74DE);
const QColor kBrandViolet = QColor::fromRgba(0xFF6B5CFF);

QString css(const QColor &color) {
    return AppTheme::css(color);
}

// Shared by the texts of this screen. The object name is what style rules, findChild and tests can
// address, so it should stay unique within the screen.
QLabel *label(const QString &text, const QString &name, QWidget *parent) {
    auto *l = new PlainTextLabel(text, parent);
    // Plain text always: the error line carries the server's own words.
    l->setObjectName(name);
    l->setWordWrap(true);
    // A line break in the text is only for the eye; assistive technology gets one running
    // sentence. The name is a copy taken here, so code that changes the text later must set it
    // again, as _refresh does for the error.
    l->setAccessibleName(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    return l;
}

// The logo mark: a cup on a stand with a small gold plus, on a blue-violet
// rounded square.
class VelquorLogo : public QWidget {
public:
    VelquorLogo(qreal size, QWidget *parent) : QWidget(parent), _size(size) {
        setObjectName(QStringLiteral("velquorLogo"));
        setAccessibleName(QStringLiteral("Velquor logo"));
        setFixedSize(static_cast<int>(size), static_cast<int>(size));
        if (parent) {
            // The shadow has the same corner radius as the painted square, so change 9.86 in both
            // places. The colour's alpha of 0x3D is 61 of 255, about 24 percent.
            new SoftShadow(this, {.cornerRadius = 9.86,
                                  .blurRadius = 20,
                                  .offset = {0, 9},
                                  .color = QColor::fromRgba(0x3D0B74DE)});
        }
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Positions and pen widths are fractions of the side, so the drawing scales with the
        // widget. The corner radius does not: it stays at 9.86 for every size.
        const qreal s = _size;
        QLinearGradient fill(0, 0, s, s);
        fill.setColorAt(0, kBrandBlue);
        fill.setColorAt(1, kBrandViolet);
        QPainterPath square;
        square.addRoundedRect(QRectF(0, 0, s, s), 9.86, 9.86);
        painter.fillPath(square, fill);

        painter.setPen(QPen(Qt::white, 0.075 * s, Qt::SolidLine, Qt::RoundCap));
        // The box of the cup's ellipse, centred at 0.5 and 0.45 of the side. Its lower edge is at
        // 0.45 + 0.19 = 0.64, which is where the next line is drawn, so the cup touches its stand.
        const QRectF bowl(0.5 * s - 0.24 * s, 0.45 * s - 0.19 * s, 0.48 * s, 0.38 * s);
        // The lower half of the ellipse: from 0 to pi clockwise on screen.
        painter.drawArc(bowl, 0, -180 * 16);
        painter.drawLine(QPointF(0.31 * s, 0.64 * s), QPointF(0.69 * s, 0.64 * s));
        painter.drawLine(QPointF(0.5 * s, 0.64 * s), QPointF(0.5 * s, 0.76 * s));
        painter.drawLine(QPointF(0.37 * s, 0.78 * s), QPointF(0.63 * s, 0.78 * s));

        // The plus is centred at 0.76 and 0.28 of the side, with arms of 0.08 each way. Keep both
        // lines on that centre when moving it.
        painter.setPen(QPen(QColor::fromRgba(0xFFFFD76A), 0.055 * s, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0.76 * s, 0.20 * s), QPointF(0.76 * s, 0.36 * s));
        painter.drawLine(QPointF(0.68 * s, 0.28 * s), QPointF(0.84 * s, 0.28 * s));
    }

private:
    qreal _size;
};

// The G mark of the provider button: a four-colour ring open on the right
// with the bar of the G.
QIcon googleMark(int size) {
    return QIcon(AppTheme::paintedIcon(size, [](QPainter &painter, qreal s) {
        const qreal w = s * 0.2;
        // The pen is drawn half to each side of the ring, so the box is inset by half its width.
        // At size 20 the pen is 4 wide and the box runs from 2 to 18, which puts the outer edge
        // exactly on the icon's border.
        const QRectF ring(w / 2, w / 2, s - w, s - w);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The
        // four spans add up to 320 degrees, from 40 round to 360, and leave the gap at the upper
        // right open. Flat caps let neighbouring colours meet without overlapping.
        auto arc = [&](QColor color, int from, int span) {
            painter.setPen(QPen(color, w, Qt::SolidLine, Qt::FlatCap));
            painter.drawArc(ring, from * 16, span * 16);
        };
        arc(QColor(0xEA, 0x43, 0x35), 40, 100);   // red, top
        arc(QColor(0xFB, 0xBC, 0x05), 140, 80);   // yellow, left
        arc(QColor(0x34, 0xA8, 0x53), 220, 100);  // green, bottom
        arc(QColor(0x42, 0x85, 0xF4), 320, 40);   // blue, lower right
        // The bar starts in the centre and stops a quarter of the pen width short of the right
        // edge. At size 20 it covers 10 to 19 across and 8 to 12 down, so it joins the blue arc.
        painter.fillRect(QRectF(s / 2, s / 2 - w / 2, s / 2 - w / 4, w), QColor(0x42, 0x85, 0xF4));
    }));
}

// A four-pointed sparkle for the preview card's tip.
QPixmap sparkle(int size, const QColor &color) {
    return AppTheme::paintedIcon(size, [&color](QPainter &painter, qreal s) {
        // `k` is how far the control points lie from the centre. At size 16 the centre is 8 and
        // the first control point is (9.92, 6.08); a smaller `k` gives thinner points.
        const qreal c = s / 2, k = s * 0.12;
        QPainterPath star;
        star.moveTo(c, 0);
        star.quadTo(c + k, c - k, s, c);
        star.quadTo(c + k, c + k, c, s);
        star.quadTo(c - k, c + k, 0, c);
        star.quadTo(c - k, c - k, c, 0);
        painter.fillPath(star, color);
    });
}

// A dark sample card previewing live coaching; not interactive.
QWidget *heroVisual(QWidget *parent) {
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("heroVisual"));
    card->setMaximumWidth(520);
    // The card's rule is tied to its object name because QLabel is itself a QFrame, and a plain
    // QFrame rule would paint the gradient behind each label too. The label rule replaces the dark
    // ink that the screen sets for its labels, which would be hard to read on navy.
    card->setStyleSheet(QStringLiteral(
        "QFrame#heroVisual { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #111c2e,"
        " stop:1 #1b2742); border-radius: 24px; }"
        "QFrame#heroVisual QLabel { background: transparent; color: #f5f9ff; }"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(26, 22, 26, 24);
    column->setSpacing(14);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    auto *dot = new PlainTextLabel(card);
    // A square of 8 with a corner radius of 4 comes out as a round dot; change the two together.
    dot->setFixedSize(8, 8);
    dot->setStyleSheet(QStringLiteral("background: #34d399; border-radius: 4px;"));
    header->addWidget(dot);
    auto *live =
        label(QStringLiteral("LIVE COACHING PREVIEW"), QStringLiteral("heroLiveLabel"), card);
    // Wrapping is turned off in the header so that the stretch between the two labels cannot
    // squeeze them onto a second line.
    live->setWordWrap(false);
    live->setStyleSheet(
        QStringLiteral("font-size: 11px; font-weight: 700; letter-spacing: 1.4px;"
                       " color: rgba(245,249,255,190);"));
    header->addWidget(live);
    header->addStretch(1);
    auto *page = label(QStringLiteral("01 / 03"), QStringLiteral("heroPageLabel"), card);
    page->setWordWrap(false);
    page->setStyleSheet(QStringLiteral("font-size: 11px; color: rgba(245,249,255,150);"));
    header->addWidget(page);
    column->addLayout(header);

    auto *question = label(QStringLiteral("Tell me about a time you\nsolved a difficult problem."),
                           QStringLiteral("heroQuestion"), card);
    question->setStyleSheet(QStringLiteral("font-size: 24px; font-weight: 800;"));
    column->addWidget(question);

    auto *tipRow = new QHBoxLayout;
    tipRow->setSpacing(10);
    auto *icon = new PlainTextLabel(card);
    icon->setPixmap(sparkle(16, QColor::fromRgba(0xFFFFD76A)));
    icon->setFixedSize(16, 16);
    // Aligned to the top, so the sparkle stays beside the first line when the tip wraps.
    tipRow->addWidget(icon, 0, Qt::AlignTop);
    auto *tip = label(QStringLiteral("Try anchoring your answer in the impact you made."),
                      QStringLiteral("heroTip"), card);
    tip->setStyleSheet(QStringLiteral("font-size: 14px; color: rgba(245,249,255,215);"));
    tipRow->addWidget(tip, 1);
    column->addLayout(tipRow);
    card->setFocusPolicy(Qt::NoFocus);
    return card;
}

}  // namespace

// The controller is kept by reference and must outlive the screen. The layout is chosen explicitly
// here because resizeEvent acts only when the compact state changes, and until then the hero and
// the card are in no layout.
LoginScreen::LoginScreen(AuthController &authController, QWidget *parent)
    : QWidget(parent), _authController(authController) {
    setObjectName(QStringLiteral("loginScreen"));
    _build();
    _setCompact(width() < kWideLayoutWidth);
    _refresh();
}

LoginScreen::~LoginScreen() = default;

// Creates each widget once and connects the two buttons. The hero and the sign-in card get their
// parent here but are placed by _setCompact, which therefore has to run afterwards.
void LoginScreen::_build() {
    const AppTheme theme = AppTheme::light();
    // Light ink for every label below unless a widget says otherwise.
    setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }").arg(css(ink())));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Top navigation: logo, name, and the beta label at the far end.
    auto *nav = new QWidget(this);
    nav->setObjectName(QStringLiteral("loginTopNav"));
    auto *navRow = new QHBoxLayout(nav);
    navRow->setContentsMargins(40, 18, 40, 8);
    navRow->setSpacing(12);
    navRow->addWidget(new VelquorLogo(34, nav));
    auto *name = label(QStringLiteral("Velquor"), QStringLiteral("loginBrandName"), nav);
    name->setWordWrap(false);
    name->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 900;"));
    navRow->addWidget(name);
    navRow->addStretch(1);
    auto *beta = label(QStringLiteral("PRIVATE BETA"), QStringLiteral("loginBetaLabel"), nav);
    beta->setWordWrap(false);
    beta->setStyleSheet(QStringLiteral("font-size: 11px; font-weight: 700; letter-spacing: 2px;"
                                       " color: %1;")
                            .arg(css(inkDim())));
    navRow->addWidget(beta);
    outer->addWidget(nav);

    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("loginScroll"));
    // The page follows the width of the viewport, and the horizontal bar is off, so content has to
    // wrap or shrink to fit; whatever is wider would be cut off. Height may grow, and then the
    // page scrolls.
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area, its viewport and the page are all made transparent, as otherwise they would
    // cover the backdrop drawn in paintEvent.
    _scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget "
                       "{ background: transparent; }"));
    auto *page = new QWidget(_scroll);
    auto *pageRow = new QHBoxLayout(page);
    pageRow->setContentsMargins(0, 0, 0, 0);
    _main = new QWidget(page);
    _main->setObjectName(QStringLiteral("loginMain"));
    _main->setMaximumWidth(1160);
    // Centred once the window is wider than the area's 1160.
    pageRow->addStretch(1);
    // With 1000 against 1 on either side, the area gets nearly the whole width until it reaches
    // its maximum; after that the two stretches share the rest equally.
    pageRow->addWidget(_main, 1000);
    pageRow->addStretch(1);
    _mainLayout = new QBoxLayout(QBoxLayout::LeftToRight, _main);

    // Brand hero.
    _hero = new QWidget(_main);
    _hero->setObjectName(QStringLiteral("brandHero"));
    auto *heroColumn = new QVBoxLayout(_hero);
    heroColumn->setContentsMargins(0, 0, 0, 0);
    heroColumn->setSpacing(16);
    _eyebrow =
        label(QStringLiteral("THE INTERVIEW ADVANTAGE"), QStringLiteral("heroEyebrow"), _hero);
    _eyebrow->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: 800; letter-spacing: "
                                           "2px; color: %1;")
                                .arg(css(kBrandBlue)));
    heroColumn->addWidget(_eyebrow);
    _headline =
        label(QStringLiteral("Your next yes\nstarts here."), QStringLiteral("heroHeadline"), _hero);
    heroColumn->addWidget(_headline);
    // The filter is installed after the headline exists, because a resize of the hero leads to
    // _fitHeadline, which reads it. The hero is watched, not the screen, since its own width is
    // what limits the text.
    _hero->installEventFilter(this);
    _paragraph = label(QStringLiteral("A private AI coach that turns your resume into confident, "
                                      "specific answers — before the pressure is on."),
                       QStringLiteral("heroParagraph"), _hero);
    _paragraph->setMaximumWidth(500);
    // Centred when compact, left otherwise, and as wide as it may be: an
    // aligned layout item would shrink to its size hint and cut the text.
    _paragraphRow = new QHBoxLayout;
    // This stretch must stay item 0 of the row: _setCompact changes it by index, to 1 for a
    // centred paragraph and to 0 for one at the left edge.
    _paragraphRow->addStretch(0);
    _paragraphRow->addWidget(_paragraph, 1000);
    _paragraphRow->addStretch(1);
    heroColumn->addLayout(_paragraphRow);
    _heroVisual = heroVisual(_hero);
    heroColumn->addSpacing(10);
    heroColumn->addWidget(_heroVisual);
    heroColumn->addStretch(1);

    // Sign-in card.
    auto *card = new QFrame(_main);
    _authCard = card;
    card->setObjectName(QStringLiteral("authCard"));
    card->setStyleSheet(QStringLiteral("QFrame#authCard { background: rgba(255,255,255,235); "
                                       "border: 1px solid %1; border-radius: %2px; }")
                            .arg(css(theme.cardBorder))
                            .arg(theme.cardRadius));
    // Painted once per size, not with the card on every repaint inside it;
    // the card is 235/255 opaque and a shadow is as strong as what casts it.
    new SoftShadow(card, {.cornerRadius = qreal(theme.cardRadius),
                          .blurRadius = 38,
                          .offset = {0, 14},
                          .color = QColor(0x0B, 0x3A, 0x78, 0x26 * 235 / 255)});
    auto *cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(26, 26, 26, 26);
    cardColumn->setSpacing(12);
    auto *cardTitle =
        label(QStringLiteral("Start your next chapter"), QStringLiteral("authTitle"), card);
    cardTitle->setStyleSheet(QStringLiteral("font-size: 23px; font-weight: 900;"));
    cardColumn->addWidget(cardTitle);
    auto *cardLine = label(QStringLiteral("Sign in to open your private coaching workspace."),
                           QStringLiteral("authSubtitle"), card);
    cardLine->setStyleSheet(QStringLiteral("font-size: 15px; color: %1;").arg(css(inkSoft())));
    cardColumn->addWidget(cardLine);
    cardColumn->addSpacing(8);

    // The spaces keep the label clear of the mark; the style has no icon gap.
    _googleButton = new QPushButton(QStringLiteral("  Continue with Google"), card);
    _googleButton->setObjectName(QStringLiteral("googleSignInButton"));
    // Set apart from the visible text, which carries leading spaces that do not belong in the
    // spoken name.
    _googleButton->setAccessibleName(QStringLiteral("Continue with Google"));
    _googleButton->setIcon(googleMark(20));
    _googleButton->setIconSize(QSize(20, 20));
    _googleButton->setCursor(Qt::PointingHandCursor);
    // The style sheet's height excludes the border, so 2 is taken off the button height for the 1
    // pixel at top and bottom. Equal minimum and maximum fix the height. One argument fills both
    // places of %4, so the order of the arg calls has to follow the numbers.
    _googleButton->setStyleSheet(
        QStringLiteral("QPushButton { background: white; color: %1; border: 1px solid %2;"
                       " border-radius: %3px; min-height: %4px; max-height: %4px;"
                       " font-size: 15px; font-weight: 700; padding: 0 16px; }"
                       "QPushButton:hover { background: #f3f8ff; }"
                       "QPushButton:disabled { color: %5; border-color: #d6e2f2;"
                       " background: #f7f9fc; }")
            .arg(css(ink()), css(theme.cardBorder))
            .arg(theme.buttonRadius)
            .arg(theme.buttonHeight - 2)
            .arg(css(inkDim())));
    cardColumn->addWidget(_googleButton);

    _cancelButton = new QPushButton(QStringLiteral("Cancel sign-in"), card);
    _cancelButton->setObjectName(QStringLiteral("cancelSignInButton"));
    _cancelButton->setAccessibleName(QStringLiteral("Cancel sign-in"));
    _cancelButton->setCursor(Qt::PointingHandCursor);
    _cancelButton->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: %1; border: none;"
                       " font-weight: 700; padding: 8px; }"
                       "QPushButton:hover { text-decoration: underline; }")
            .arg(css(kBrandBlue)));
    cardColumn->addWidget(_cancelButton);

    // Starts empty. _refresh later sets its visibility, text and accessible name together from the
    // stored error.
    _errorLabel = label(QString(), QStringLiteral("signInError"), card);
    _errorLabel->setAlignment(Qt::AlignCenter);
    _errorLabel->setStyleSheet(
        QStringLiteral("color: %1; font-size: 14px;").arg(css(theme.errorOnLight)));
    cardColumn->addWidget(_errorLabel);

    auto *note = label(QStringLiteral("By continuing, you agree to use Velquor responsibly during "
                                      "interview preparation."),
                       QStringLiteral("authClosingNote"), card);
    note->setAlignment(Qt::AlignCenter);
    note->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(css(inkDim())));
    cardColumn->addSpacing(4);
    cardColumn->addWidget(note);

    // The scroll area takes ownership of the page. This comes after the page has its layout, which
    // the area needs to size it.
    _scroll->setWidget(page);
    outer->addWidget(_scroll, 1);

    connect(_googleButton, &QPushButton::clicked, this, [this] {
        // The action captures the controller's address and not the screen, because the screen may
        // be gone while the attempt is still finishing.
        AuthController *controller = &_authController;
        _run([controller] { return controller->signInWithGoogle(); });
    });
    connect(_cancelButton, &QPushButton::clicked, this, [this] { _cancelSignIn(); });
}

// Switches between the two arrangements and can be called again at any time after _build. Emptying
// the layout deletes only the layout items; the hero and the card stay children of the main area
// and are added again in the new order.
void LoginScreen::_setCompact(bool compact) {
    // Stored first, because _fitHeadline below picks the full headline size from it.
    _compact = compact;
    const AppTheme theme = AppTheme::light();
    // Found by object name and used without a check, so the name here and the one in _build must
    // be changed together.
    auto *nav = findChild<QWidget *>(QStringLiteral("loginTopNav"));
    nav->layout()->setContentsMargins(compact ? 20 : 40, 18, compact ? 20 : 40, 8);

    // Remove and re-add the two parts in the order and spacing of the layout.
    while (_mainLayout->count() > 0) delete _mainLayout->takeAt(0);
    const Qt::Alignment textAlign = compact ? Qt::AlignHCenter : Qt::AlignLeft;
    if (compact) {
        _mainLayout->setDirection(QBoxLayout::TopToBottom);
        _mainLayout->setContentsMargins(20, 14, 20, 34);
        _mainLayout->addWidget(_hero);
        _mainLayout->addSpacing(24);
        _mainLayout->addWidget(_authCard);
        _mainLayout->addStretch(1);
        // Both limits are lifted because setFixedWidth in the wide branch sets minimum and maximum
        // alike. Without this the card would keep its 410 after the window was narrowed.
        _authCard->setMinimumWidth(0);
        _authCard->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        _mainLayout->setDirection(QBoxLayout::LeftToRight);
        _mainLayout->setContentsMargins(40, 26, 40, 34);
        // The hero takes all the width the card leaves. In an area 1160 wide that is 1160 less
        // margins of 80, a gap of 74 and the card's 410, which makes 596.
        _mainLayout->addWidget(_hero, 1);
        _mainLayout->addSpacing(74);
        _mainLayout->addWidget(_authCard, 0, Qt::AlignTop);
        _authCard->setFixedWidth(410);
    }
    // The hero may still have its old width here, as the new layout takes effect later. Its resize
    // event then calls the fitting again with the final width.
    _fitHeadline();
    _paragraph->setStyleSheet(
        QStringLiteral("font-size: %1px; color: %2;").arg(compact ? 15 : 17).arg(css(inkSoft())));
    for (QLabel *text : {_eyebrow, _headline, _paragraph}) text->setAlignment(textAlign);
    _paragraphRow->setStretch(0, compact ? 1 : 0);
    _heroVisual->setVisible(!compact);
    Q_UNUSED(theme);
}

// The headline's two lines at their full size (66, or 39 when compact), made
// only as much smaller as keeps each line whole: at 900 to 1100 wide the hero
// column is too narrow for "Your next yes" at 66 and it would break mid-line.
void LoginScreen::_fitHeadline() {
    const int full = _compact ? 39 : 66;
    int size = full;
    const int available = _hero->width();
    // Before the first layout the hero may have no width; the full size is then used until a
    // resize brings a real one.
    if (available > 0) {
        QFont font = _headline->font();
        // The measuring font must have the same weight and letter spacing as the style sheet set
        // below, or the measured width would not be the drawn one.
        font.setPixelSize(full);
        font.setWeight(QFont::Black);
        font.setLetterSpacing(QFont::AbsoluteSpacing, -1.5);
        const QFontMetrics metrics(font);
        int widest = 0;
        for (const QString &line : _headline->text().split(QLatin1Char('\n')))
            widest = std::max(widest, metrics.horizontalAdvance(line));
        // Text width is taken as proportional to the font size. With 400 available and a widest
        // line of 500, a full size of 66 becomes 66 * 400 / 500 = 52, rounded down so that the
        // line still fits. The size stops at 24, even where a line would then have to wrap.
        if (widest > available) size = std::max(24, full * available / widest);
    }
    // Setting a style sheet can lead to a new layout and so to another resize of the hero, which
    // calls this again. Leaving when the size is unchanged ends that circle and saves the
    // restyling.
    if (size == _headlineSize) return;
    _headlineSize = size;
    _headline->setStyleSheet(QStringLiteral("font-size: %1px; font-weight: 900; "
                                            "letter-spacing: -1.5px; color: %2;")
                                 .arg(size)
                                 .arg(css(ink())));
}

// The hero already has its new width when the resize event arrives. The event is only observed:
// the base class's result is returned, so the hero still handles it.
bool LoginScreen::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _hero && event->type() == QEvent::Resize) _fitHeadline();
    return QWidget::eventFilter(watched, event);
}

void LoginScreen::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The parts are rearranged only when the width crosses the limit. Resizing within one
    // arrangement is left to the layouts and to the headline fitting.
    const bool compact = width() < kWideLayoutWidth;
    if (compact != _compact) _setCompact(compact);
}

// Brings the card in line with `_busy` and `_signInError`. It holds no state of its own, so call
// it after each change of either.
void LoginScreen::_refresh() {
    _googleButton->setEnabled(!_busy);
    _cancelButton->setVisible(_busy);
    // Read before the visibility changes, as it tells an error that has just appeared from one
    // already on the screen. Only the former is announced, so a repeated refresh does not read it
    // out again.
    const bool hadError = _errorLabel->isVisible();
    _errorLabel->setVisible(_signInError.has_value());
    _errorLabel->setText(_signInError.value_or(QString()));
    _errorLabel->setAccessibleName(_signInError.value_or(QString()));
    if (_signInError && !hadError && QAccessible::isActive()) {
        QAccessibleEvent event(_errorLabel, QAccessible::Alert);
        QAccessible::updateAccessibility(&event);
    }
}

// Runs one attempt from start to end. The action is taken by value, so it lives in the coroutine's
// frame for as long as the attempt is suspended; a reference to the caller's temporary would be
// left dangling.
QCoro::Task<void> LoginScreen::_run(std::function<QCoro::Task<void>()> action) {
    // There is no suspension between this test and setting the flag, so a second click cannot
    // start an attempt beside the first.
    if (_busy) co_return;
    _busy = true;
    _signInError.reset();
    // Cleared for each attempt, or an earlier cancel would also silence the failure of this one.
    _cancelRequested = false;
    _refresh();
    // Becomes null if the screen is destroyed during the wait. Members may be touched after the
    // co_await only once this has been checked.
    QPointer<LoginScreen> self(this);
    // Kept in a local, because the handlers run before it is known whether the screen still
    // exists.
    std::optional<QString> failure;
    try {
        co_await action();
    } catch (const AuthException &error) {
        // The exception's own message is shown to the user as it is; other exceptions get one
        // general sentence instead.
        failure = error.message();
    } catch (...) {
        failure = QStringLiteral("Sign-in could not be completed. Please try again.");
    }
    // A successful sign-in removes this screen while the attempt finishes.
    if (!self) co_return;
    // A failure that follows a cancel is the expected end of the attempt, so it is not shown as an
    // error. The busy flag is cleared in either case, which enables the button again.
    if (failure && !_cancelRequested) _signInError = failure;
    _busy = false;
    _refresh();
}

// Asks the controller to stop, but leaves `_busy` alone: the attempt in _run clears it when it
// ends, and the cancel button stays visible until then.
QCoro::Task<void> LoginScreen::_cancelSignIn() {
    if (!_busy) co_return;
    // Set before the wait, since the attempt may fail while the cancel is still under way and
    // reads this flag at that moment. No member is used after the co_await, so no guard for a
    // destroyed screen is needed here.
    _cancelRequested = true;
    try {
        co_await _authController.cancelSignIn();
    } catch (...) {
        // Cancelling is best effort; the running attempt ends either way.
    }
}

void LoginScreen::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    // The window under this screen is opaque, so the gradient's transparent
    // middle shows white rather than a desktop.
    painter.fillRect(area, Qt::white);
    // The wash runs diagonally from the top left corner to the bottom right, so its tint gathers
    // in the lower right.
    QLinearGradient wash(area.topLeft(), area.bottomRight());
    wash.setColorAt(0.0, Qt::white);
    wash.setColorAt(0.5, QColor(255, 255, 255, 0));
    wash.setColorAt(1.0, AppTheme::light().lightWash);
    painter.fillRect(area, wash);

    // Draws a soft round spot. The boxes passed in must be square, as the radius comes from the
    // width alone. The colour is taken by value because its alpha is changed below.
    auto glow = [&painter](const QRectF &box, QColor color) {
        QRadialGradient fade(box.center(), box.width() / 2);
        fade.setColorAt(0.0, color);
        // The opacity falls to half at 60 percent of the radius and to nothing at the edge, so the
        // circle shows no rim.
        fade.setColorAt(0.6, AppTheme::withOpacity(color, color.alphaF() * 0.5));
        color.setAlpha(0);
        fade.setColorAt(1.0, color);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fade);
        painter.drawEllipse(box);
    };
    // Set 80 beyond the right edge and 130 above the top: at a width of 1000 the box runs from 720
    // to 1080, and the part outside is cut off.
    glow(QRectF(area.width() + 80 - 360, -130, 360, 360), AppTheme::light().lightGlow);
    // The counterpart at the lower left, reaching 180 below the bottom: at a height of 800 the box
    // runs from 550 to 980. Both are placed from the current size, so they keep to their corners
    // when the window is resized.
    glow(QRectF(-130, area.height() + 180 - 430, 430, 430), QColor::fromRgba(0x147C5CFC));
}
