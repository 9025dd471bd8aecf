/*
 * Paints a label's background in up to three bands (a gradient from the start colour, a flat part
 * in the label's Window colour, and a gradient to the end colour), then draws the caption over it.
 * Paint chooses the band layout from the style and the flatness percentage. When faces are
 * enabled, it hands the flat rectangle to PaintFaces, which paints a strip on each side and
 * shrinks that rectangle. It then measures and draws the text through DoDrawText. Every setter
 * stores its value and calls update(), so the next paint event uses it; Edges and Pie are local
 * helpers for exclusive-edge arithmetic and wedge geometry.
 */
#include "vyrLabel.h"

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Rectangles here follow the edge convention of the layout arithmetic: right and bottom are the
// first pixel outside.
struct Edges {
    int left, top, right, bottom;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    QRect ToRect() const { return QRect(left, top, right - left, bottom - top); }
};

// Converts from QRect's width and height form, so a 10x5 rectangle at (2,3) becomes {2,3,12,8};
// ToRect reverses this exactly.
Edges FromRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

// An elliptic wedge given as a bounding box and two points on the radials that bound it, drawn
// counter-clockwise from the first radial to the second.
void Pie(QPainter& p, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4)
{
    // normalized() lets the two corners arrive in any order; a box with no area draws nothing.
    QRectF box = QRectF(QPointF(x1, y1), QPointF(x2, y2)).normalized();
    if (box.width() <= 0 || box.height() <= 0) return;
    const QPointF c = box.center();
    auto angle = [&](double x, double y) {
        // Angle of the radial in degrees, counter-clockwise from three o'clock, y pointing up.
        return std::atan2(-(y - c.y()), x - c.x()) * 180.0 / std::numbers::pi;
    };
    double a3 = angle(x3, y3);
    double a4 = angle(x4, y4);
    // The sweep runs counter-clockwise and is kept in (0,360]. With a3 = 90 and a4 = 0, the span
    // -90 becomes 270, and equal radials give a full ellipse rather than nothing.
    double span = a4 - a3;
    while (span <= 0) span += 360.0;
    // QPainter takes angles in sixteenths of a degree, so 90 degrees is passed as 1440.
    p.drawPie(box, static_cast<int>(std::lround(a3 * 16)), static_cast<int>(std::lround(span * 16)));
}

}  // namespace

TvyrLabel::TvyrLabel(QWidget* parent) : TvyrLabel(QString(), parent) {}

TvyrLabel::TvyrLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    // The gradient colours are copied from the palette once, at construction; later palette
    // changes do not alter them.
    startColor_ = palette().color(QPalette::Light);
    endColor_ = palette().color(QPalette::Dark);
    // Top-left is the default; Paint only moves the text down for bottom or centred alignment.
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TvyrLabel::SetGradDirection(TvyrLabGradDirection d)
{
    gradDirection_ = d;
    update();
}

void TvyrLabel::SetGradStyle(TvyrLabGradStyle s)
{
    gradStyle_ = s;
    update();
}

void TvyrLabel::SetStartColor(const QColor& c)
{
    startColor_ = c;
    update();
}

void TvyrLabel::SetEndColor(const QColor& c)
{
    endColor_ = c;
    update();
}

void TvyrLabel::SetFlatness(int percent)
{
    // Out-of-range values are clamped, so -5 stores 0 and 150 stores 100; 100 makes Paint fill the
    // whole label flat.
    flatness_ = std::clamp(percent, 0, 100);
    update();
}

void TvyrLabel::SetShadowColor(const QColor& c)
{
    shadowColor_ = c;
    update();
}

void TvyrLabel::SetShadowOffsetX(int dx)
{
    shadowOffsetX_ = dx;
    update();
}

void TvyrLabel::SetShadowOffsetY(int dy)
{
    shadowOffsetY_ = dy;
    update();
}

// Stored as given; PaintFaces may lower it while painting.
void TvyrLabel::SetFacesWidth(int w)
{
    facesWidth_ = w;
    update();
}

void TvyrLabel::SetTransparent(bool on)
{
    transparent_ = on;
    update();
}

// The flat colour lives in the palette's Window role rather than in a field, so any palette change
// also changes it.
QColor TvyrLabel::Color() const { return palette().color(QPalette::Window); }

void TvyrLabel::SetColor(const QColor& c)
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, c);
    setPalette(pal);
    update();
}

void TvyrLabel::PaintGrad(QPainter& p, const QRect& r, const QColor& c1, const QColor& c2,
                          TvyrLabGradDirection direction)
{
    if (r.width() <= 0 || r.height() <= 0) return;
    // The first colour sits on the first pixel row or column, the second on the last.
    QLinearGradient g;
    if (direction == gdVertical) {
        g.setStart(0, r.top());
        // The stops sit on the last pixel, not the exclusive edge: for top 0 and height 10 they
        // are rows 0 and 9.
        g.setFinalStop(0, r.top() + r.height() - 1);
    } else {
        g.setStart(r.left(), 0);
        g.setFinalStop(r.left() + r.width() - 1, 0);
    }
    g.setColorAt(0, c1);
    g.setColorAt(1, c2);
    // The gradient's other coordinate is fixed at 0, so the colour varies along one axis only.
    p.fillRect(r, g);
}

void TvyrLabel::paintEvent(QPaintEvent*)
{
    // Replaces QLabel's own painting; the event's region is ignored and the whole label is
    // redrawn.
    QPainter p(this);
    Paint(p);
}

void TvyrLabel::Paint(QPainter& p)
{
    const QRect client = rect();
    if (!transparent_) {
        const QColor flatColor = Color();
        // With no style, or a flat share of 100 percent, no gradient band remains, so one fill
        // covers the client.
        if (gradStyle_ == gsNone || flatness_ == 100) {
            p.fillRect(client, flatColor);
        } else {
            const Edges cr = FromRect(client);
            Edges r = cr;
            const bool vertical = gradDirection_ == gdVertical;
            const int extent = vertical ? cr.Height() : cr.Width();
            // Length of the flat part along the gradient: a 200-pixel-wide label at 30 percent
            // gives 60, rounded down by integer division.
            const int g = extent * flatness_ / 100;
            // Gradient bands before and after the flat part, in the direction of the gradient.
            auto before = [&](const QColor& a, const QColor& b) {
                // The bands read r when the lambda runs, so each case must set r's flat edges
                // before calling it. The before band runs from the client's leading edge to r's
                // leading edge; the after band runs from r's trailing edge to the client's.
                Edges band = vertical ? Edges{cr.left, cr.top, r.right, r.top} : Edges{cr.left, cr.top, r.left, r.bottom};
                PaintGrad(p, band.ToRect(), a, b, gradDirection_);
            };
            auto after = [&](const QColor& a, const QColor& b) {
                Edges band = vertical ? Edges{r.left, r.bottom, cr.right, cr.bottom}
                                      : Edges{r.right, r.top, cr.right, cr.bottom};
                PaintGrad(p, band.ToRect(), a, b, gradDirection_);
            };
            switch (gradStyle_) {
            case gsStartToColor:
                // Start-to-colour puts the flat part at the far end: for width 200 and g 60, r
                // spans 140..200 and the gradient spans 0..140.
                if (vertical) r.top = r.bottom - g;
                else r.left = r.right - g;
                before(startColor_, flatColor);
                break;
            case gsColorToEnd:
                // Colour-to-end puts the flat part at the near end: r spans 0..60 and the gradient
                // spans 60..200.
                if (vertical) r.bottom = r.top + g;
                else r.right = r.left + g;
                after(flatColor, endColor_);
                break;
            // Any other style centres the flat part between two gradients. Width 200 and g 60 give
            // a shift of 70, so the flat part spans 70..130. With width 201, the odd extra pixel
            // goes to the after band (130..201).
            default: {
                if (vertical) {
                    r.bottom = r.top + g;
                    const int shift = (cr.Height() - r.Height()) / 2;
                    r.top += shift;
                    r.bottom += shift;
                } else {
                    r.right = r.left + g;
                    const int shift = (cr.Width() - r.Width()) / 2;
                    r.left += shift;
                    r.right += shift;
                }
                before(startColor_, flatColor);
                after(flatColor, endColor_);
                break;
            }
            }
            QRect flat = r.ToRect();
            // Faces are painted before the flat fill and shrink flat across the gradient
            // direction, so the flat colour only covers the area between them.
            if (facesWidth_ != 0) PaintFaces(p, client, flat);
            p.fillRect(flat, flatColor);
        }
    }

    // Text
    int flags = Qt::TextExpandTabs | (alignment() & Qt::AlignHorizontal_Mask);
    if (wordWrap()) flags |= Qt::TextWordWrap;
    QRect textRect = client;
    const Qt::Alignment vAlign = alignment() & Qt::AlignVertical_Mask;
    // Bottom and centred text is first measured at the top, then moved down by the space left
    // below. A client height of 40 and a measured bottom of 16 give dy = 24, or 12 when centred.
    if (vAlign == Qt::AlignBottom || vAlign == Qt::AlignVCenter) {
        const QRect measured = DoDrawText(p, textRect, flags, true);
        int dy = client.height() - (measured.top() + measured.height());
        if (vAlign == Qt::AlignVCenter) dy /= 2;
        textRect.translate(0, dy);
    }
    DoDrawText(p, textRect, flags, false);
}

void TvyrLabel::PaintFaces(QPainter& p, const QRect& client, QRect& flat)
{
    const Edges cr = FromRect(client);
    Edges r = FromRect(flat);
    const bool vertical = gradDirection_ == gdVertical;
    int fw = facesWidth_;
    // Each face may take at most half the extent across the gradient, so two faces never overlap:
    // a height of 30 limits fw to 15.
    const int limit = vertical ? client.width() / 2 : client.height() / 2;
    if (fw > limit) {
        fw = limit;
        facesWidth_ = fw;  // the lowered width stays in the property
    }
    p.save();
    // Without a pen, the wedges are filled by the brush only and get no outline.
    p.setPen(Qt::NoPen);

    // For a horizontal gradient, the faces are strips along the top and bottom of the flat part.
    // Each wedge box is mirrored about the face's end (from the client edge to twice the face edge
    // minus it), so a quarter ellipse fw high spans the gradient band out to the client corner.
    if (!vertical) {
        Edges f{r.left, r.top, r.right, r.top + fw};
        p.setBrush(startColor_);
        // fillRect paints the strip, while the brush set above fills the wedges in the same
        // colour.
        p.fillRect(f.ToRect(), startColor_);
        Pie(p, cr.left, cr.top - fw, 2 * f.left - cr.left, cr.top + fw + 1, cr.left, cr.top, f.left + 1, f.bottom);
        Pie(p, 2 * f.right - cr.right, cr.top - fw, cr.right + 1, cr.top + fw + 1, f.right, f.bottom, cr.right, cr.top);
        // Each face removes its width from r, so that r ends up as the area between the faces.
        r.top += fw;

        f = Edges{r.left, r.bottom - fw, r.right, r.bottom};
        p.setBrush(endColor_);
        p.fillRect(f.ToRect(), endColor_);
        Pie(p, cr.left, cr.bottom - fw, 2 * f.left - cr.left, cr.bottom + fw + 1, f.left + 1, f.top, cr.left, cr.bottom);
        Pie(p, 2 * f.right - cr.right, cr.bottom - fw, cr.right + 1, cr.bottom + fw + 1, cr.right, cr.bottom, f.right,
            f.top);
        r.bottom -= fw;
    } else {
        // For a vertical gradient, the faces are strips down the left and right sides, with wedges
        // reaching toward the top and bottom corners.
        Edges f{r.left, r.top, r.left + fw, r.bottom};
        p.setBrush(startColor_);
        p.fillRect(f.ToRect(), startColor_);
        Pie(p, cr.left - fw, cr.top, cr.left + fw + 1, 2 * f.top - cr.top + 1, f.right + 1, f.top + 1, cr.left, cr.top);
        Pie(p, f.left - fw, 2 * f.bottom - cr.bottom, cr.left + fw + 1, cr.bottom + 1, cr.left, cr.bottom, f.right + 1,
            f.bottom);
        r.left += fw;

        f = Edges{r.right - fw, r.top, r.right, r.bottom};
        p.setBrush(endColor_);
        p.fillRect(f.ToRect(), endColor_);
        Pie(p, cr.right - fw, cr.top, cr.right + fw + 1, 2 * f.top - cr.top + 1, cr.right, cr.top, cr.right - fw, f.top);
        Pie(p, cr.right - fw, 2 * f.bottom - cr.bottom, f.right + fw + 1, cr.bottom + 1, cr.right - fw, f.bottom,
            cr.right, cr.bottom);
        r.right -= fw;
    }
    p.restore();
    // Writes the shrunk area back for Paint's later flat fill.
    flat = r.ToRect();
}

QRect TvyrLabel::DoDrawText(QPainter& p, const QRect& rect, int flags, bool calcOnly)
{
    QString t = text();
    // Measured alone, an empty caption or a lone accelerator sign would have no height.
    if (calcOnly && (t.isEmpty() || t == QLatin1String("&"))) t += QLatin1Char(' ');
    // Ampersands act as mnemonic marks here: a single one underlines the following letter, and a
    // doubled one shows as one ampersand.
    flags |= Qt::TextShowMnemonic;
    if (layoutDirection() == Qt::RightToLeft) {
        // Mirror the horizontal alignment for right-to-left reading.
        if (flags & Qt::AlignLeft) flags = (flags & ~Qt::AlignLeft) | Qt::AlignRight;
        else if (flags & Qt::AlignRight) flags = (flags & ~Qt::AlignRight) | Qt::AlignLeft;
    }
    p.setFont(font());
    // Measuring only returns the text's bounding rectangle; Paint uses its bottom edge to align
    // the text.
    if (calcOnly) return p.boundingRect(rect, flags, t);

    const QPalette& pal = palette();
    if (isEnabled()) {
        // The shadow is drawn first, so it lies under the text, and only with a valid colour and a
        // non-zero offset.
        if (shadowColor_.isValid() && (shadowOffsetX_ != 0 || shadowOffsetY_ != 0)) {
            p.setPen(shadowColor_);
            p.drawText(rect.translated(shadowOffsetX_, shadowOffsetY_), flags, t);
        }
        p.setPen(pal.color(QPalette::WindowText));
        p.drawText(rect, flags, t);
    } else {
        // A disabled label is drawn embossed, with a Light copy one pixel down and right and the
        // Dark text over it; the shadow settings are not used.
        p.setPen(pal.color(QPalette::Light));
        p.drawText(rect.translated(1, 1), flags, t);
        p.setPen(pal.color(QPalette::Dark));
        p.drawText(rect, flags, t);
    }
    // Drawing returns the given rectangle unchanged, not the text's extent.
    return rect;
}
