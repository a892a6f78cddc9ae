// TImage: a picture view that owns one bitmap (its picture) and shows it at 0, 0.
//
// The view sizes itself to its picture whenever the picture changes and has a positive size;
// an empty picture leaves the view's size to whoever sets it. The picture is converted for the
// screen once per change and once per Repaint(), never in paintEvent, so drawing never reads
// the bitmap while someone else holds its rows. Mouse moves (with or without a button) and
// clicks of the left button are passed on as signals in view coordinates.
#pragma once

#include <QImage>
#include <QWidget>

#include "Bitmap.h"

class TImage : public QWidget {
    Q_OBJECT

  public:
    explicit TImage(QWidget* parent = nullptr);

    TBitmap& Picture() { return FPicture; }
    const TBitmap& Picture() const { return FPicture; }
    // Shows the picture's current pixels; needed after drawing on it through its canvas.
    void Repaint();

  signals:
    void MouseMove(TImage* sender, Qt::MouseButtons buttons, int x, int y);
    void Click(TImage* sender);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void PictureChanged();

    TBitmap FPicture;
    QImage FShown;
    bool FPressed = false;
};
