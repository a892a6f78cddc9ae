// TColorLabel: a label whose font colour holds a setting and that reports clicks.
//
// The colours live in the label's palette (WindowText for the font, Window for the filled
// background), so what the user sees is exactly what FontColor() returns.
#pragma once

#include <QLabel>

#include "Types.h"

class TColorLabel : public QLabel {
    Q_OBJECT

  public:
    explicit TColorLabel(const QString& text, QWidget* parent = nullptr);

    TColor FontColor() const;
    void SetFontColor(TColor color);
    TColor BackColor() const;
    void SetBackColor(TColor color);

  signals:
    void Click(TColorLabel* sender);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    bool FPressed = false;
};

QColor ToQColor(TColor color);
TColor FromQColor(const QColor& color);
// (NOT c) AND 0x00FFFFFF: each colour byte becomes 255 minus itself, so a caption drawn in c
// stays readable on it.
constexpr TColor ComplementOf(TColor c) {
    return ~c & 0x00FFFFFF;
}
