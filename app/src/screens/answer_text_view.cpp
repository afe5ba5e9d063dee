/*
 * Lays out and paints a streamed answer in a QTextDocument, with the first sentence larger and
 * bolder than the rest. A change of text or scale rebuilds the whole document, while a change of
 * colour only repaints. _columnWidth decides the line length for layout, measuring and painting
 * alike, so these must keep going through it to agree. The column is centred in the widget, and
 * columnLeftChanged reports when its left edge moves.
 */
#include "answer_text_view.h"

#include "src/theme/app_theme.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// A label to assistive technology, named by the text it shows, so screen
// readers read it and hear its name change as the answer streams.
QAccessibleInterface *answerTextAccessible(const QString &, QObject *object) {
    if (auto *view = qobject_cast<AnswerTextView *>(object))
        return new QAccessibleWidget(view, QAccessible::StaticText);
    // Null leaves other objects to the remaining accessibility factories.
    return nullptr;
}

// Where the first sentence ends, by the Unicode sentence rules; the whole
// text while that sentence is still being written.
int firstSentenceLength(const QString &text) {
    // The boundary lies after the spaces that follow a sentence: "Hi there. Next" gives 10, not 9,
    // so the space belongs to the lead. An empty text gives 0.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Sentence, text);
    const qsizetype end = finder.toNextBoundary();
    return end < 0 ? static_cast<int>(text.size()) : static_cast<int>(end);
}

}  // namespace

AnswerTextView::AnswerTextView(QWidget *parent)
    : QWidget(parent), _colour(AppTheme::light().onSurface) {
    // The static initialiser runs once per process, however many views are made.
    [[maybe_unused]] static const bool factoryInstalled = [] {
        QAccessible::installFactory(answerTextAccessible);
        return true;
    }();
    // No margin, so the text begins exactly at the left edge columnRect reports. Undo is off
    // because each rebuild would otherwise be recorded.
    _document.setDocumentMargin(0);
    _document.setUndoRedoEnabled(false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes layouts ask heightForWidth, as wrapped text grows taller when the widget gets
    // narrower.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    _rebuild();
}

void AnswerTextView::setText(const QString &text) {
    if (text == _text) return;
    _text = text;
    _rebuild();
    // Qt tells assistive technology of the new name.
    setAccessibleName(text);
}

void AnswerTextView::setScale(double scale) {
    if (std::abs(scale - _scale) < 1e-6) return;
    _scale = scale;
    _rebuild();
}

void AnswerTextView::setColour(const QColor &colour) {
    _colour = colour;
    // Enough without a rebuild: the text formats carry no colour, and paintEvent supplies it
    // through the palette.
    update();
}

void AnswerTextView::_rebuild() {
    const AppTheme theme = AppTheme::light();
    QFont body = theme.font(static_cast<int>(std::lround(kBodyPx * _scale)));
    QFont lead = theme.font(static_cast<int>(std::lround(kLeadPx * _scale)), QFont::DemiBold);
    // Set before the text width below, because _columnWidth measures this font.
    _document.setDefaultFont(body);
    _document.clear();
    _leadLength = firstSentenceLength(_text);
    // Plain characters with formats; insertText never reads markup.
    QTextCursor cursor(&_document);
    QTextBlockFormat block;
    block.setLineHeight(135, QTextBlockFormat::ProportionalHeight);
    // Blocks created by line breaks in the inserted text inherit this format.
    cursor.setBlockFormat(block);
    QTextCharFormat leadFormat;
    leadFormat.setFont(lead);
    QTextCharFormat bodyFormat;
    bodyFormat.setFont(body);
    cursor.insertText(_text.left(_leadLength), leadFormat);
    cursor.insertText(_text.mid(_leadLength), bodyFormat);
    _document.setTextWidth(_columnWidth(width()));
    _noteColumn();
    updateGeometry();
    update();
}

void AnswerTextView::_noteColumn() {
    const int left = columnRect().left();
    // Reports only real moves, so rebuilding for each streamed piece does not flood listeners.
    if (left == _columnLeft) return;
    _columnLeft = left;
    Q_EMIT columnLeftChanged(left);
}

int AnswerTextView::_columnWidth(int width) const {
    // About kColumnCharacters of body text; lines longer than that are hard
    // to follow back to their start in a glance.
    const QFontMetricsF metrics(_document.defaultFont());
    const int cap = static_cast<int>(std::ceil(metrics.averageCharWidth() * kColumnCharacters));
    // At least 1, so a widget without width still gives the document a positive width to wrap at.
    return std::max(1, std::min(width, cap));
}

QRect AnswerTextView::columnRect() const {
    const int column = _columnWidth(width());
    // A column of 600 in a widget of 1000 starts at (1000 - 600) / 2 = 200.
    return QRect((width() - column) / 2, 0, column, height());
}

QStringList AnswerTextView::lines() const {
    QStringList out;
    for (QTextBlock block = _document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // Positions in a line count from the start of its block, so the slice is taken from
            // the block's text.
            out << block.text().mid(line.textStart(), line.textLength());
        }
    }
    return out;
}

int AnswerTextView::heightForWidth(int width) const {
    // Measuring borrows the document that is also painted, so its width is put back afterwards;
    // otherwise a layout's trial width would change the lines on screen.
    const qreal kept = _document.textWidth();
    _document.setTextWidth(_columnWidth(width));
    const int height = static_cast<int>(std::ceil(_document.size().height()));
    _document.setTextWidth(kept);
    return height;
}

QSize AnswerTextView::sizeHint() const {
    // A view not yet laid out would measure at almost no width and ask for a huge height, hence
    // the floor of 200.
    const int width = std::max(this->width(), 200);
    return {width, heightForWidth(width)};
}

QSize AnswerTextView::minimumSizeHint() const {
    return {100, heightForWidth(std::max(width(), 100))};
}

void AnswerTextView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Wraps to the new width first, so the document and columnRect agree before the next paint.
    _document.setTextWidth(_columnWidth(event->size().width()));
    _noteColumn();
}

void AnswerTextView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.translate(columnRect().left(), 0);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.palette.setColor(QPalette::Text, _colour);
    _document.documentLayout()->draw(&painter, context);
}
