#pragma once
#include <QColor>
#include <QLabel>
#include <QRect>

class QPainter;

enum TvyrLabGradDirection { gdHorizontal = 0, gdVertical = 1 };
enum TvyrLabGradStyle { gsNone = 0, gsStartToColor = 1, gsColorToEnd = 2, gsDouble = 3 };

// A caption label on a colour gradient, with an optional flat middle part in the label's own colour
// (palette role Window), optional side faces joined to the gradient by elliptic wedges, and an
// optional drop shadow under the text. Caption, font, alignment, word wrap and mnemonics keep
// their usual label meaning.
class TvyrLabel : public QLabel {
    Q_OBJECT
public:
    explicit TvyrLabel(QWidget* parent = nullptr);
    explicit TvyrLabel(const QString& text, QWidget* parent = nullptr);

    TvyrLabGradDirection GradDirection() const { return gradDirection_; }
    void SetGradDirection(TvyrLabGradDirection d);
    TvyrLabGradStyle GradStyle() const { return gradStyle_; }
    void SetGradStyle(TvyrLabGradStyle s);
    QColor StartColor() const { return startColor_; }
    void SetStartColor(const QColor& c);
    QColor EndColor() const { return endColor_; }
    void SetEndColor(const QColor& c);
    // Share of the extent painted flat, in percent; kept within 0..100.
    int Flatness() const { return flatness_; }
    void SetFlatness(int percent);
    // An invalid colour means no shadow.
    QColor ShadowColor() const { return shadowColor_; }
    void SetShadowColor(const QColor& c);
    int ShadowOffsetX() const { return shadowOffsetX_; }
    void SetShadowOffsetX(int dx);
    int ShadowOffsetY() const { return shadowOffsetY_; }
    void SetShadowOffsetY(int dy);
    // Width of the two side faces; painting lowers it to half the label's cross extent.
    int FacesWidth() const { return facesWidth_; }
    void SetFacesWidth(int w);
    // A transparent label paints only its text.
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool on);
    // The flat colour (the label's own colour).
    QColor Color() const;
    void SetColor(const QColor& c);

    // One two-colour linear gradient over the rectangle, left to right or top to bottom.
    static void PaintGrad(QPainter& p, const QRect& r, const QColor& c1, const QColor& c2,
                          TvyrLabGradDirection direction);

protected:
    void paintEvent(QPaintEvent* e) override;
    // Draws (or with calcOnly measures, returning the text's rectangle) the caption.
    QRect DoDrawText(QPainter& p, const QRect& rect, int flags, bool calcOnly);

private:
    void Paint(QPainter& p);
    void PaintFaces(QPainter& p, const QRect& cr, QRect& flat);

    TvyrLabGradDirection gradDirection_ = gdHorizontal;
    TvyrLabGradStyle gradStyle_ = gsStartToColor;
    QColor startColor_;
    QColor endColor_;
    int flatness_ = 0;
    QColor shadowColor_;
    int shadowOffsetX_ = 0;
    int shadowOffsetY_ = 0;
    int facesWidth_ = 0;
    bool transparent_ = false;
};
