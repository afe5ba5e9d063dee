#pragma once

#include <QColor>
#include <QString>
#include <QTextDocument>
#include <QWidget>

// The live answer's text, laid out to be read in glances: its first sentence
// larger and semibold, so it can be said while the rest is read, the rest at
// body size. The text is set as plain characters with character formats:
// nothing in an answer is ever read as markup. Lines stop at about
// kColumnCharacters characters; a wider view centres the column.
class AnswerTextView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kColumnCharacters = 70;
    static constexpr int kBodyPx = 15;
    static constexpr int kLeadPx = 19;

    explicit AnswerTextView(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return _text; }
    // 1.0 is 100 %; sizes and the column scale together.
    void setScale(double scale);
    double scale() const { return _scale; }
    void setColour(const QColor &colour);

    // Where the text column sits inside the view, and its lines as laid out.
    QRect columnRect() const;
    QStringList lines() const;
    // The characters of the first sentence (the larger part).
    int leadLength() const { return _leadLength; }
    const QTextDocument &document() const { return _document; }

    bool hasHeightForWidth() const override { return true; }

Q_SIGNALS:
    // The column moved sideways (the view was resized): what labels the
    // text can line up with it.
    void columnLeftChanged(int left);

public:
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _rebuild();
    void _noteColumn();
    int _columnWidth(int width) const;

    QString _text;
    double _scale = 1.0;
    QColor _colour;
    int _leadLength = 0;
    int _columnLeft = 0;
    // Laid out at the view's column width; heightForWidth lays it out anew
    // for other widths and restores it.
    mutable QTextDocument _document;
};
