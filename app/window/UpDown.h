// TUpDown: a pair of arrow buttons that steps a 16-bit position between Min and Max and shows
// it in a buddy edit.
//
// Every change of the position, by the arrows, the arrow keys in the buddy or SetPosition,
// is first offered through ChangingEx with the proposed value; a receiver that clears the
// allow flag keeps the old position. SetMax clamps silently. The buddy's text follows the
// position; what the user types into the buddy reaches the position only through whoever
// listens to the buddy's textChanged and calls SetPosition.
#pragma once

#include <cstdint>

#include <QWidget>

class QLineEdit;
class QToolButton;

enum class TUpDownDirection { updNone, updUp, updDown };

class TUpDown : public QWidget {
    Q_OBJECT

  public:
    explicit TUpDown(QWidget* parent = nullptr);

    std::int16_t Min() const { return FMin; }
    std::int16_t Max() const { return FMax; }
    std::int16_t Position() const { return FPosition; }
    void SetMin(std::int16_t value);
    void SetMax(std::int16_t value);
    // Offers value (clamped to Min..Max) through ChangingEx, then takes it when allowed.
    void SetPosition(std::int16_t value);
    // One click on an arrow: +1 or -1, no wrap at the ends.
    void StepBy(int steps);

    QLineEdit* Buddy() const { return FBuddy; }
    void SetBuddy(QLineEdit* buddy);

  signals:
    // allowChange arrives true; set it false to keep the current position.
    void ChangingEx(TUpDown* sender, bool& allowChange, std::int16_t newValue,
                    TUpDownDirection direction);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void Offer(std::int16_t value, TUpDownDirection direction);
    void ShowInBuddy();

    std::int16_t FMin = 0;
    std::int16_t FMax = 100;
    std::int16_t FPosition = 0;
    QLineEdit* FBuddy = nullptr;
    QToolButton* FUp;
    QToolButton* FDown;
};
