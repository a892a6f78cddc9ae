/*
 * The arrow buttons and the buddy's Up/Down keys both go through StepBy, which clamps and hands
 * the value to Offer, as SetPosition does. Offer emits ChangingEx, then stores the value and
 * rewrites the buddy text only when it differs.
 */
#include "UpDown.h"

#include <algorithm>

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

TUpDown::TUpDown(QWidget* parent)
    : QWidget(parent), FUp(new QToolButton(this)), FDown(new QToolButton(this)) {
    FUp->setObjectName("up");
    FDown->setObjectName("down");
    for (QToolButton* b : {FUp, FDown}) {
        // The buttons take no focus, so clicking an arrow leaves the keyboard focus in the buddy,
        // where the arrow keys also step.
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRepeat(true);
        b->setIconSize(QSize(7, 5));
    }
    FUp->setArrowType(Qt::UpArrow);
    FDown->setArrowType(Qt::DownArrow);
    connect(FUp, &QToolButton::clicked, this, [this] { StepBy(1); });
    connect(FDown, &QToolButton::clicked, this, [this] { StepBy(-1); });
    setFocusPolicy(Qt::NoFocus);
}

void TUpDown::SetMin(std::int16_t value) {
    FMin = value;
    // Raising Min above Max drags Max along: SetMin(150) with Max 100 gives Min = Max = Position =
    // 150, and this clamp moves Position without emitting ChangingEx.
    FMax = std::max(FMax, FMin);
    FPosition = std::clamp(FPosition, FMin, FMax);
    ShowInBuddy();
}

void TUpDown::SetMax(std::int16_t value) {
    FMax = value;
    FMin = std::min(FMin, FMax);
    FPosition = std::clamp(FPosition, FMin, FMax);
    ShowInBuddy();
}

void TUpDown::SetPosition(std::int16_t value) {
    const std::int16_t clamped = std::clamp(value, FMin, FMax);
    // A typed value beyond the range shows the limit it was held to.
    if (clamped == FPosition && clamped != value) ShowInBuddy();
    Offer(clamped, TUpDownDirection::updNone);
}

void TUpDown::StepBy(int steps) {
    // The sum is done in int, so Position 32767 plus one cannot overflow the 16-bit type before
    // the clamp.
    const int wanted = std::clamp(FPosition + steps, int{FMin}, int{FMax});
    // At a limit nothing is offered, so holding an arrow at Max emits no further ChangingEx.
    if (wanted == FPosition) return;
    Offer(static_cast<std::int16_t>(wanted),
          steps > 0 ? TUpDownDirection::updUp : TUpDownDirection::updDown);
}

void TUpDown::Offer(std::int16_t value, TUpDownDirection direction) {
    // This also keeps SetPosition with the current value from emitting ChangingEx.
    if (value == FPosition) return;
    bool allow = true;
    emit ChangingEx(this, allow, value, direction);
    if (!allow) {
        // The buddy may show a refused typed value; it shows the position that was kept.
        ShowInBuddy();
        return;
    }
    // A receiver may have moved the range meanwhile; the position never leaves it.
    FPosition = std::clamp(value, FMin, FMax);
    ShowInBuddy();
}

void TUpDown::SetBuddy(QLineEdit* buddy) {
    if (FBuddy) FBuddy->removeEventFilter(this);
    FBuddy = buddy;
    if (FBuddy) FBuddy->installEventFilter(this);
    ShowInBuddy();
}

void TUpDown::ShowInBuddy() {
    if (!FBuddy) return;
    const QString text = QString::number(FPosition);
    if (FBuddy->text() != text) FBuddy->setText(text);
}

bool TUpDown::eventFilter(QObject* watched, QEvent* event) {
    // While the spinner is disabled, arrow keys are left to the edit.
    if (watched == FBuddy && event->type() == QEvent::KeyPress && isEnabled()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            StepBy(key == Qt::Key_Up ? 1 : -1);
            // Returning true consumes the key, so the edit does not act on it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TUpDown::resizeEvent(QResizeEvent*) {
    // An odd height gives the extra pixel to the down button: height 21 gives up 10 and down 11.
    const int half = height() / 2;
    FUp->setGeometry(0, 0, width(), half);
    FDown->setGeometry(0, half, width(), height() - half);
}
