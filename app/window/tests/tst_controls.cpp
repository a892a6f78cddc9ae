// The window's building blocks on their own: the up-down and its buddy, the dialog helpers and
// the start-up guard.
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "Dialogs.h"
#include "Exceptions.h"
#include "Startup.h"
#include "UpDown.h"

// Registers the argument types of TUpDown::ChangingEx with Qt's meta-type system so that they can
// travel in a QVariant.
Q_DECLARE_METATYPE(std::int16_t)
Q_DECLARE_METATYPE(TUpDownDirection)

class TestControls : public QObject {
    Q_OBJECT

  private slots:
    void upDownOffersEveryChangeFirst();
    void upDownRefusalKeepsPositionAndText();
    void upDownStopsAtItsEnds();
    void upDownClampsAndShowsTheLimit();
    void qtFilter_data();
    void qtFilter();
    void defaultExtension_data();
    void defaultExtension();
    void startUpFailureIsShownAndNotZero();
};

namespace {
// An up-down with range 1..10, at position 5, with the line edit as its buddy; every ChangingEx
// offer is recorded with its proposed value and direction and answered with Allow.
struct TUpDownFixture {
    QLineEdit Edit;
    TUpDown Ud;
    std::vector<std::pair<int, TUpDownDirection>> Offers;
    bool Allow = true;
    TUpDownFixture() {
        Ud.SetMin(1);
        Ud.SetMax(10);
        // The position is set before the buddy, yet the first test finds "5" in the edit, so
        // attaching a buddy copies the current position into it.
        Ud.SetPosition(5);
        Ud.SetBuddy(&Edit);
        QObject::connect(&Ud, &TUpDown::ChangingEx,
                         [this](TUpDown*, bool& allow, std::int16_t n, TUpDownDirection d) {
                             // What the position is while the offer is made must be the old one.
                             Offers.emplace_back(n, d);
                             PositionDuringOffer = Ud.Position();
                             allow = Allow;
                         });
    }
    // -1 means that no offer has been made yet.
    int PositionDuringOffer = -1;
};
}  // namespace

void TestControls::upDownOffersEveryChangeFirst() {
    TUpDownFixture f;
    QCOMPARE(f.Edit.text(), QString("5"));
    // The arrow buttons are found by their object names, "up" and "down".
    f.Ud.findChild<QToolButton*>("up")->click();
    QCOMPARE(f.Offers.size(), std::size_t{1});
    QCOMPARE(f.Offers[0].first, 6);
    QVERIFY(f.Offers[0].second == TUpDownDirection::updUp);
    QCOMPARE(f.PositionDuringOffer, 5);
    QCOMPARE(f.Ud.Position(), 6);
    QCOMPARE(f.Edit.text(), QString("6"));

    // A SetPosition call goes through the same offer as a click: the handler is offered 3 while
    // Position() still reads 6.
    f.Ud.SetPosition(3);
    QCOMPARE(f.Offers.back().first, 3);
    QCOMPARE(f.PositionDuringOffer, 6);
    QCOMPARE(f.Edit.text(), QString("3"));

    // The arrow keys in the buddy step like the arrows.
    f.Edit.setFocus();
    // From 3, the Down key in the buddy gives 2, and the offer carries updDown.
    QTest::keyClick(&f.Edit, Qt::Key_Down);
    QCOMPARE(f.Ud.Position(), 2);
    QVERIFY(f.Offers.back().second == TUpDownDirection::updDown);

    // Setting the position it already has offers nothing.
    const std::size_t before = f.Offers.size();
    f.Ud.SetPosition(2);
    QCOMPARE(f.Offers.size(), before);
}

void TestControls::upDownRefusalKeepsPositionAndText() {
    TUpDownFixture f;
    f.Allow = false;
    // The edit text is changed first, so the test can see that a refused change writes the old
    // position 5 back into the buddy.
    f.Edit.setText("8");  // as if typed; the buddy does not move the position by itself
    f.Ud.SetPosition(8);
    QCOMPARE(f.Offers.back().first, 8);
    QCOMPARE(f.Ud.Position(), 5);
    QCOMPARE(f.Edit.text(), QString("5"));
    // StepBy is refused in the same way, so the position stays 5.
    f.Ud.StepBy(1);
    QCOMPARE(f.Ud.Position(), 5);
}

void TestControls::upDownStopsAtItsEnds() {
    TUpDownFixture f;
    f.Ud.SetPosition(10);
    const std::size_t offers = f.Offers.size();
    // At the maximum of 10 the up arrow neither offers a change nor moves, and the down arrow at
    // the minimum of 1 behaves the same.
    f.Ud.findChild<QToolButton*>("up")->click();
    QCOMPARE(f.Ud.Position(), 10);
    QCOMPARE(f.Offers.size(), offers);  // no wrap, nothing to offer
    f.Ud.SetPosition(1);
    f.Ud.findChild<QToolButton*>("down")->click();
    QCOMPARE(f.Ud.Position(), 1);
}

void TestControls::upDownClampsAndShowsTheLimit() {
    TUpDownFixture f;
    f.Edit.setText("600");
    // 600 is clamped before the offer is made, so the handler is offered 10 and not 600.
    f.Ud.SetPosition(600);
    QCOMPARE(f.Offers.back().first, 10);
    QCOMPARE(f.Ud.Position(), 10);
    QCOMPARE(f.Edit.text(), QString("10"));
    // Already at the limit: the typed excess is still replaced by the limit.
    f.Edit.setText("700");
    f.Ud.SetPosition(700);
    QCOMPARE(f.Edit.text(), QString("10"));
    // A lower maximum pulls the position down without asking.
    const std::size_t offers = f.Offers.size();
    f.Ud.SetMax(4);
    QCOMPARE(f.Ud.Position(), 4);
    QCOMPARE(f.Edit.text(), QString("4"));
    QCOMPARE(f.Offers.size(), offers);
}

void TestControls::qtFilter_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("expected");
    // An open filter is one description with several patterns joined by ';'. Each pattern is
    // written as given and then in the other letter case, for example *.BMP and then *.bmp.
    QTest::newRow("open") << "BMP/PNG/JPGイメージ(*.BMP/PNG/JPG)|*.BMP;*.PNG;*.JPG"
                          << "BMP/PNG/JPGイメージ(*.BMP/PNG/JPG) (*.BMP *.bmp *.PNG *.png *.JPG "
                             "*.jpg)";
    // Description and pattern pairs separated by '|' become Qt filter entries joined by ';;'.
    QTest::newRow("save") << "BMPイメージ(*.bmp)|*.bmp|PNGイメージ(*.png)|*.png"
                          << "BMPイメージ(*.bmp) (*.bmp *.BMP);;PNGイメージ(*.png) (*.png *.PNG)";
    // A description with no pattern after it is dropped.
    QTest::newRow("dangling description") << "A|*.a|B"
                                          << "A (*.a *.A)";
}

void TestControls::qtFilter() {
    QFETCH(QString, filter);
    QFETCH(QString, expected);
    QCOMPARE(QtFilter(filter.toStdString()), expected);
}

void TestControls::defaultExtension_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // The extension and its dot are added only when the file name has no extension of its own; a
    // dot in a folder name does not count.
    QTest::newRow("bare") << "/tmp/out"
                          << "/tmp/out.bmp";
    QTest::newRow("has one") << "/tmp/out.png"
                             << "/tmp/out.png";
    QTest::newRow("dot in folder only") << "/tmp/a.b/out"
                                        << "/tmp/a.b/out.bmp";
    QTest::newRow("Japanese") << "/tmp/縮小 画像"
                              << "/tmp/縮小 画像.bmp";
    // An empty name gets no extension.
    QTest::newRow("empty stays empty") << ""
                                       << "";
}

void TestControls::defaultExtension() {
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(WithDefaultExt(name.toStdString(), "bmp")), expected);
}

void TestControls::startUpFailureIsShownAndNotZero() {
    QStringList shown;
    const auto show = [&](const QString& message) { shown << message; };
    // A normal return passes the body's status through unchanged and shows nothing.
    QCOMPARE(RunGuarded([] { return 0; }, show), 0);
    QCOMPARE(RunGuarded([] { return 3; }, show), 3);
    QVERIFY(shown.isEmpty());
    // A thrown EFOpenError is caught: its message reaches the show callback once, and the returned
    // status is not zero.
    const int status =
        RunGuarded([]() -> int { throw EFOpenError("起動できません: 設定.ini"); }, show);
    QVERIFY(status != 0);
    QCOMPARE(shown, QStringList{QString::fromUtf8("起動できません: 設定.ini")});
}

QTEST_MAIN(TestControls)
#include "tst_controls.moc"
