/*
 * A view that converts its bitmap to a QImage when the bitmap reports a change or Repaint is
 * called, and draws only that cached image. Mouse moves and left-button clicks are passed on as
 * signals in view coordinates.
 */
#include "Image.h"

#include <QMouseEvent>
#include <QPainter>

#include "QtBridge.h"

TImage::TImage(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    // The hook captures this; the bitmap is a member, so it is destroyed along with the view.
    FPicture.OnChange = [this](TObject*) { PictureChanged(); };
}

void TImage::PictureChanged() {
    if (!FPicture.GetEmpty()) resize(FPicture.GetWidth(), FPicture.GetHeight());
    Repaint();
}

void TImage::Repaint() {
    FShown = QtBridge::ToQImage(FPicture);
    update();
}

void TImage::paintEvent(QPaintEvent*) {
    if (FShown.isNull()) return;
    QPainter painter(this);
    painter.drawImage(0, 0, FShown);
}

void TImage::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    emit MouseMove(this, event->buttons(), p.x(), p.y());
}

void TImage::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) FPressed = true;
}

// Same click rule as TColorLabel: a left press on the view, released inside it.
void TImage::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !FPressed) return;
    FPressed = false;
    if (rect().contains(event->position().toPoint())) emit Click(this);
}
