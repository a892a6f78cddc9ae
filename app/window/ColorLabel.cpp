/*
 * Converts between TColor and QColor through their red, green and blue bytes and implements
 * TColorLabel. The label keeps its two colours in its own palette and emits Click for a left press
 * and release made inside it.
 */
#include "ColorLabel.h"

#include <QMouseEvent>

QColor ToQColor(TColor color) {
    return QColor(GetRValue(color), GetGValue(color), GetBValue(color));
}

TColor FromQColor(const QColor& color) {
    return RGB(color.red(), color.green(), color.blue());
}

TColorLabel::TColorLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // Without auto-fill the Window colour set by SetBackColor would not be painted behind the
    // text.
    setAutoFillBackground(true);
}

TColor TColorLabel::FontColor() const {
    return FromQColor(palette().color(QPalette::WindowText));
}

void TColorLabel::SetFontColor(TColor color) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, ToQColor(color));
    setPalette(p);
}

TColor TColorLabel::BackColor() const {
    return FromQColor(palette().color(QPalette::Window));
}

void TColorLabel::SetBackColor(TColor color) {
    QPalette p = palette();
    p.setColor(QPalette::Window, ToQColor(color));
    setPalette(p);
}

void TColorLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) FPressed = true;
}

// Click needs a left press that began on the label and a release still inside its rect; moving off
// before releasing cancels it.
void TColorLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !FPressed) return;
    FPressed = false;
    if (rect().contains(event->position().toPoint())) emit Click(this);
}
